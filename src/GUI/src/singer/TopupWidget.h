#pragma once
// The top-up popup: the QR code of the broadcaster's personal top-up link and
// a column of payment and shop entries (which have no action).
#include <string>

#include "src/GUI/src/singer/FocusPopupWidget.h"

namespace Ui
{
class TopupWidget;
}

class QRWidget;

class TopupWidget : public FocusPopupWidget
{
    Q_OBJECT
public:
    explicit TopupWidget(QWidget* parent = nullptr);
    ~TopupWidget() override;

    // The link becomes the QR code.
    void SetUrl(std::string url);
    QRWidget* CodeWidget() const;

private slots:
    void on_kelmart_clicked();

private:
    Ui::TopupWidget* ui;
};
