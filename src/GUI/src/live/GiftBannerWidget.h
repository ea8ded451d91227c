#pragma once
// One row of the room-event feed's banner list: a large gift somewhere on the
// service (sender picture and name, receiver, gift picture, amount) on the
// background of the banner's level.
#include <QWidget>

#include "src/GUI/src/widgets/PictureRequest.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace Ui
{
class GiftBannerWidget;
}

class GiftBannerWidget : public QWidget
{
    Q_OBJECT
public:
    GiftBannerWidget(GiftBannerNotifyReplyWrapperPtr_t banner, QWidget* parent);
    ~GiftBannerWidget() override;

    // The background level shown: the banner's level, 1 when outside 1 to 4.
    static int ShownLevel(int bannerLevel) { return bannerLevel < 1 || bannerLevel > 4 ? 1 : bannerLevel; }

public slots:
    void __UpdateAvatarUserImage(CDownloadReq req);
    void __OnUpdateGiftImage(CDownloadReq req);

private:
    void __InitUI();
    static void __SetElided(class QLabel* label, const QString& text, int width);

    Ui::GiftBannerWidget* ui;
    GiftBannerNotifyReplyWrapperPtr_t m_banner;
};
