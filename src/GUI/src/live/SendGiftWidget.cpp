/*
 * Fills one gift-row form: SetRow binds a gift unit, rebinds the sender tag, sets the number, and
 * asks for the gift picture only when the picture shown is not already this gift's. Each picture
 * request carries the m_shown counter, so a reply for an earlier binding goes to __OnLatePicture,
 * and a current one goes to __OnUpdateImage. Both paths emit pictureArrived, which PrintGiftPanel
 * connects to RenderedRows::FormChanged, so the rows drawn from this one form are drawn again.
 */
#include "src/GUI/src/live/SendGiftWidget.h"

#include <string>

#include "src/GUI/src/live/UserInfoLitePanel.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "ui_SendGiftWidget.h"

SendGiftWidget::SendGiftWidget(SendGiftWrapperPtr_t gift, int rowNumber, QWidget* parent)
    : QWidget(parent), ui(new Ui::SendGiftWidget)
{
    ui->setupUi(this);
    __InitUI(std::move(gift), rowNumber);
}

SendGiftWidget::~SendGiftWidget() { delete ui; }

QSize SendGiftWidget::RowSize()
{
    // Measured once from a form with no gift, so no picture is requested, and kept in a
    // function-local static for every later call.
    static const QSize size = SendGiftWidget(SendGiftWrapperPtr_t(), 0, nullptr).sizeHint();
    return size;
}

void SendGiftWidget::__InitUI(SendGiftWrapperPtr_t gift, int rowNumber)
{
    m_userTag = new UserInfoLitePanel(UserInfoWrapperPtr_t(), this);
    ui->userHolder->layout()->addWidget(m_userTag);
    SetRow(std::move(gift), rowNumber);

    const QSize avatar = ui->giftAvatar->sizeHint();
    const QSize num = ui->giftNum->sizeHint();
    const QSize send = ui->sendLabel->sizeHint();
    const QSize holder = ui->userHolder->sizeHint();
    const QSize row = sizeHint();
    LOG_WRITE(LOG_LEVEL_INFO, "gift avatar sizehint=%dx%d", avatar.width(), avatar.height());
    LOG_WRITE(LOG_LEVEL_INFO, "gift num sizehint=%dx%d", num.width(), num.height());
    LOG_WRITE(LOG_LEVEL_INFO, "send label sizehint=%dx%d", send.width(), send.height());
    LOG_WRITE(LOG_LEVEL_INFO, "user holder sizehint=%dx%d", holder.width(), holder.height());
    LOG_WRITE(LOG_LEVEL_INFO, "this sendgiftwidget sizehint=%dx%d", row.width(), row.height());
}

void SendGiftWidget::SetRow(SendGiftWrapperPtr_t gift, int rowNumber)
{
    m_gift = std::move(gift);
    m_giftId = m_gift ? m_gift->GetGiftId() : 0;
    m_quantity = m_gift ? static_cast<int>(m_gift->GetQuantity()) : 0;
    m_rowNumber = rowNumber;
    // The counter goes with the picture request, so a reply that arrives after a later SetRow
    // counts as stale.
    ++m_shown;
    m_userTag->SetUser(m_gift ? m_gift->GetSender() : UserInfoWrapperPtr_t());
    // Another gift's picture goes; this gift's shows once it is there (at once
    // when the picture is in the cache). The same gift's picture stays.
    if (!HasPicture())
        __AskPicture();
    // The number is shown after a leading space, e.g. row 7 shows " 7".
    ui->giftNum->setText(QString(" %1").arg(m_rowNumber));
}

void SendGiftWidget::__AskPicture()
{
    // Cleared before asking, so another gift's picture is never shown next to this row's sender
    // and number.
    ui->giftAvatar->clear();
    m_pictureShown = false;
    // A form with no gift stays blank and asks for nothing.
    if (!m_gift)
        return;
    PictureNS::RequestPicture(5, "0/" + std::to_string(m_giftId), this, &SendGiftWidget::__OnUpdateImage,
                              &SendGiftWidget::m_shown, &SendGiftWidget::__OnLatePicture);
}

void SendGiftWidget::__OnLatePicture(CDownloadReq req)
{
    // Not this row's picture, but whoever draws rows from this widget may be
    // waiting for it.
    if (req.bSuccess)
        emit pictureArrived();
}

void SendGiftWidget::__OnUpdateImage(CDownloadReq req)
{
    // A true from RepostToGui ends this call; the picture is loaded only when it returns false.
    if (PictureNS::RepostToGui(this, "__OnUpdateImage", req))
        return;
    const QPixmap picture = PictureNS::LoadPicture(req);
    // A reply that does not load into a picture leaves the avatar cleared and HasPicture false.
    if (picture.isNull())
        return;
    ui->giftAvatar->setScaledContents(true);
    ui->giftAvatar->setPixmap(picture);
    m_pictureShown = true;
    // Records which gift the picture belongs to, so HasPicture turns false as soon as SetRow binds
    // a different gift.
    m_pictureGift = m_giftId;
    emit pictureArrived();
}
