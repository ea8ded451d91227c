#pragma once
// One row of the room-event feed's banner list: a large gift somewhere on the
// service (sender picture and name, receiver, gift picture, amount) on the
// background of the banner's level. The list hands one row widget from row to
// row as rows come and go (SetBanner).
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

    // Shows that banner from now on; a picture still on its way for the banner
    // before is dropped.
    void SetBanner(GiftBannerNotifyReplyWrapperPtr_t banner);
    // The size hint of a row of that level (the level's background sets it).
    static QSize RowSize(int bannerLevel);

    // The background level shown: the banner's level, 1 when outside 1 to 4.
    static int ShownLevel(int bannerLevel) { return bannerLevel < 1 || bannerLevel > 4 ? 1 : bannerLevel; }

public slots:
    void __UpdateAvatarUserImage(CDownloadReq req);
    void __OnUpdateGiftImage(CDownloadReq req);

private:
    void __ShowBanner();
    void __SetLevel(int level);
    static void __SetElided(class QLabel* label, const QString& text, int width);

    Ui::GiftBannerWidget* ui;
    GiftBannerNotifyReplyWrapperPtr_t m_banner;
    // The level whose background is polished in (0: none yet).
    int m_shownLevel = 0;
    // Counts the banners shown: a picture asked for under another count is stale.
    unsigned m_shown = 0;
};
