/*
 * A fixed-size flat button that fetches its gift's picture (kind 5, id "2/<gift id>") as its icon.
 * It swaps between a highlighted and a plain style sheet as the pointer enters and leaves, and
 * signals each move.
 */
#include "src/GUI/src/live/GiftButtonW.h"

#include <QStyle>
#include <QVariant>
#include <string>

#include "src/GUI/src/log/Logger.h"

GiftButtonW::GiftButtonW(int giftId, QWidget* parent) : QPushButton(parent)
{
    setFixedSize(70, 62);
    setFlat(true);
    // The gift list panel reads this property back to find the gift of a hovered or clicked
    // button.
    setProperty("giftid", giftId);
    const std::string id = "2/" + std::to_string(giftId);
    PictureNS::RequestPicture(5, id, this, &GiftButtonW::__OnUpdateImage);
    LOG_WRITE(LOG_LEVEL_INFO, "request gift pic id=%s", id.c_str());
}

void GiftButtonW::__OnUpdateImage(CDownloadReq req)
{
    if (PictureNS::RepostToGui(this, "__OnUpdateImage", req))
        return;
    const QPixmap picture = PictureNS::LoadPicture(req);
    if (picture.isNull())
        return;
    setIcon(QIcon(picture));
    // The picture's own size, unless that would not fit the button: then the
    // largest size that fits, keeping its shape.
    QSize iconSize = picture.size();
    // For example a 100x80 picture on the 70x62 button becomes 70x56, while a 40x40 one stays
    // 40x40.
    if (iconSize.width() > width() || iconSize.height() > height())
        iconSize.scale(size(), Qt::KeepAspectRatio);
    setIconSize(iconSize);
}

void GiftButtonW::__SetLook(const char* styleSheet)
{
    setStyleSheet(styleSheet);
    // Polishing again applies the new style sheet at once.
    style()->unpolish(this);
    style()->polish(this);
}

void GiftButtonW::enterEvent(QEvent* event)
{
    emit hoveredOn();
    __SetLook("background-color:rgba(255, 211, 0, 5%);border:2px solid #ffd300;border-radius:2px;");
    QPushButton::enterEvent(event);
}

void GiftButtonW::leaveEvent(QEvent* event)
{
    emit hoveredOff();
    __SetLook("border:no;");
    QPushButton::leaveEvent(event);
}
