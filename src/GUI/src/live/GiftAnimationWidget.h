#pragma once
// The 188x188 overlay over the feed's gift list that celebrates a large gift in
// the broadcaster's own room: a sprite for the banner's level (3, or 4 and
// above), the gift's large picture in the middle from 1.5 s on, everything gone
// 4 s after the start. A new start while one plays starts the clock again.
#include <QTimer>
#include <QWidget>

#include "src/GUI/src/widgets/PictureRequest.h"

namespace Ui
{
class GiftAnimationWidget;
}
class AnimatedLabel;
class QLabel;

class GiftAnimationWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFrameCount = 21;
    static constexpr int kPictureSide = 110;
    static constexpr int kPictureOffset = 39;
    static constexpr int kPictureDelayMs = 1500;
    static constexpr int kHideDelayMs = 4000;

    explicit GiftAnimationWidget(QWidget* parent);
    ~GiftAnimationWidget() override;

    // Plays for a banner of level 3 or more (-1: the banner has no level).
    void StartAnimation(int level, int giftId);

    // The sprite strip of a level; empty below 3.
    static QString SpriteFor(int level);

    AnimatedLabel* AnimationLabel() const;
    QLabel* AvatarLabel() const;

public slots:
    void __OnUpdateImage(CDownloadReq req);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void __ShowPicture();
    void __HideAll();

    Ui::GiftAnimationWidget* ui;
    // Single-shot, restarted by every start: only the latest start's clock counts.
    QTimer m_pictureTimer;
    QTimer m_hideTimer;
    // The gift of the latest start; a picture of an earlier one is not shown.
    int m_giftId = 0;
};
