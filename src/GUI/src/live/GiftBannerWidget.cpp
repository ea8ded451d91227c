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
    __InitUI();
}

GiftBannerWidget::~GiftBannerWidget() { delete ui; }

void GiftBannerWidget::__InitUI()
{
    if (!m_banner)
        return;
    // Only pictures of the file store ("b|<file id>") are fetched for a sender.
    const std::string icon = m_banner->GetFromIcon();
    if (icon.compare(0, 2, "b|") == 0)
        PictureNS::RequestPicture(1, icon, this, &GiftBannerWidget::__UpdateAvatarUserImage);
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
                              &GiftBannerWidget::__OnUpdateGiftImage);
    ui->giftNumLabel->setText(QString::number(m_banner->GetAmount()));

    const int level = ShownLevel(m_banner->GetLevel());
    LOG_WRITE(LOG_LEVEL_DEBUG, "gift banner level=%d", level);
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
