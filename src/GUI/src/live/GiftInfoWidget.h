#pragma once
// The popup over a hovered gift button: the gift's name and price over what it
// earns. It never takes the keyboard focus: it shows as a tool tip window, so
// the chat input keeps the focus while the pointer moves over the gift strip.
#include <QString>

#include "src/GUI/src/base/DragableFrameless.h"

namespace Ui
{
class GiftInfoWidget;
}
class QLabel;

class GiftInfoWidget : public DragableFramelessDialog
{
    Q_OBJECT
public:
    explicit GiftInfoWidget(QWidget* parent);
    ~GiftInfoWidget() override;

    // Plain texts: gift names come from the service.
    void SetGiftInfo(QString nameLine, QString gainLine);

    QLabel* NameLabel() const;
    QLabel* GainLabel() const;

private:
    Ui::GiftInfoWidget* ui;
};
