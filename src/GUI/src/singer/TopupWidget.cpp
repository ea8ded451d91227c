/*
 * Builds the top-up popup from its form and shows the given link as the QR widget's text.
 * CodeWidget hands that widget out, and the destructor frees the form.
 */
#include "src/GUI/src/singer/TopupWidget.h"

#include "src/GUI/src/log/Logger.h"
#include "ui_TopupWidget.h"

TopupWidget::TopupWidget(QWidget* parent) : FocusPopupWidget(parent), ui(new Ui::TopupWidget)
{
    ui->setupUi(this);
    LOG_WRITE(LOG_LEVEL_INFO, "TopupWidget ctor");
}

TopupWidget::~TopupWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "TopupWidget dtor");
}

void TopupWidget::SetUrl(std::string url) { ui->qrWidget->SetText(QString::fromStdString(url)); }

QRWidget* TopupWidget::CodeWidget() const { return ui->qrWidget; }

void TopupWidget::on_kelmart_clicked() {}
