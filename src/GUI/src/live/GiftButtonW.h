#pragma once
// One gift of the gift strip: a flat 70x62 button with the gift's picture and
// its id in the property "giftid"; it reports the mouse entering and leaving.
#include <QPushButton>

#include "src/GUI/src/widgets/PictureRequest.h"

class GiftButtonW : public QPushButton
{
    Q_OBJECT
public:
    GiftButtonW(int giftId, QWidget* parent);

signals:
    void hoveredOn();
    void hoveredOff();

public slots:
    void __OnUpdateImage(CDownloadReq req);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void __SetLook(const char* styleSheet);
};
