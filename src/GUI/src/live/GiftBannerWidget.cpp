#include "src/GUI/src/live/GiftBannerWidget.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <string>

#include "src/GUI/src/log/Logger.h"
#include "src/logic/data/GiftBannerNotifyReplyWrapper.h"
#include "ui_GiftBannerWidget.h"

GiftBannerWidget::GiftBannerWidget(GiftBannerNotifyReplyWrapperPtr_t banner, QWidget* parent)
    : QWidget(parent), ui(new Ui::GiftBannerWidget), m_banner(std::move(banner))
{
    ui->setupUi(this);
    __ShowBanner();
}

GiftBannerWidget::~GiftBannerWidget() { delete ui; }

QSize GiftBannerWidget::RowSize(int bannerLevel)
{
    // Measured once per background on a row of that level without a banner.
    static QSize sizes[4];
    QSize& size = sizes[ShownLevel(bannerLevel) - 1];
    if (!size.isValid())
    {
        GiftBannerWidget row(GiftBannerNotifyReplyWrapperPtr_t(), nullptr);
        row.__SetLevel(ShownLevel(bannerLevel));
        size = row.sizeHint();
    }
    return size;
}

void GiftBannerWidget::SetBanner(GiftBannerNotifyReplyWrapperPtr_t banner)
{
    m_banner = std::move(banner);
    ++m_shown;
    // What the banner before showed goes; this one's pictures show once they
    // are there (at once when they are in the cache).
    ui->senderAvatar->clear();
    ui->senderAvatar->setContentsMargins(0, 0, 0, 0);
    ui->giftAvatar->clear();
    ui->giftAvatar->setScaledContents(false);
    __ShowBanner();
}

void GiftBannerWidget::__ShowBanner()
{
    if (!m_banner)
        return;
    // Only pictures of the file store ("b|<file id>") are fetched for a sender.
    const std::string icon = m_banner->GetFromIcon();
    if (icon.compare(0, 2, "b|") == 0)
        PictureNS::RequestPicture(1, icon, this, &GiftBannerWidget::__UpdateAvatarUserImage,
                                  &GiftBannerWidget::m_shown);
    else
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "use default user icon=%s", icon.c_str());
        ui->senderAvatar->setPixmap(QPixmap(":/style/style/giftbanner_head_ic_default.png"));
    }

    // The column is narrow: a long name is cut on whole characters (a Thai
    // letter keeps its marks) and ends in an ellipsis, never clipped mid-letter.
    const int column = ui->senderName->parentWidget()->maximumWidth();
    __SetElided(ui->toLabel, "send to " + QString::fromStdWString(m_banner->GetToName()),
                qMin(column, ui->toLabel->maximumWidth()));
    __SetElided(ui->senderName, QString::fromStdWString(m_banner->GetFromName()), column);
    PictureNS::RequestPicture(5, "2/" + std::to_string(m_banner->GetGiftId()), this,
                              &GiftBannerWidget::__OnUpdateGiftImage, &GiftBannerWidget::m_shown);
    ui->giftNumLabel->setText(QString::number(m_banner->GetAmount()));

    const int level = ShownLevel(m_banner->GetLevel());
    LOG_WRITE(LOG_LEVEL_DEBUG, "gift banner level=%d", level);
    __SetLevel(level);
}

void GiftBannerWidget::__SetLevel(int level)
{
    // Polishing again is the dear part of a row: only a change of level asks for it.
    if (level == m_shownLevel)
        return;
    m_shownLevel = level;
    ui->bodyWidget->setProperty("level", QString::number(level));
    ui->bodyWidget->style()->unpolish(ui->bodyWidget);
    ui->bodyWidget->style()->polish(ui->bodyWidget);
    ui->bodyWidget->update();
}

void GiftBannerWidget::__SetElided(QLabel* label, const QString& text, int width)
{
    label->ensurePolished();  // the style sheet sets the font
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width));
}

void GiftBannerWidget::__UpdateAvatarUserImage(CDownloadReq req)
{
    if (PictureNS::RepostToGui(this, "__UpdateAvatarUserImage", req))
        return;
    const QPixmap picture = PictureNS::LoadPicture(req);
    if (picture.isNull())
        return;
    ui->senderAvatar->setContentsMargins(2, 2, 2, 2);
    ui->senderAvatar->SetPixmap(picture);
}

void GiftBannerWidget::__OnUpdateGiftImage(CDownloadReq req)
{
    if (PictureNS::RepostToGui(this, "__OnUpdateGiftImage", req))
        return;
    const QPixmap picture = PictureNS::LoadPicture(req);
    if (picture.isNull())
        return;
    // An empty label hints next to nothing; its fixed 36x36 is the size meant.
    const QSize size = ui->giftAvatar->sizeHint().expandedTo(ui->giftAvatar->minimumSize());
    ui->giftAvatar->setPixmap(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    ui->giftAvatar->setScaledContents(true);
}
