/*
 * Builds the gift popup as a frameless tool tip window and fills its two labels; the caller sizes
 * and places the window once the texts are set.
 */
#include "src/GUI/src/live/GiftInfoWidget.h"

#include "src/GUI/src/log/Logger.h"
#include "ui_GiftInfoWidget.h"

GiftInfoWidget::GiftInfoWidget(QWidget* parent) : DragableFramelessDialog(parent), ui(new Ui::GiftInfoWidget)
{
    LOG_WRITE(LOG_LEVEL_INFO, "GiftInfoWidget ctor");
    // A tool tip window is never activated and never given the focus.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setFocusPolicy(Qt::NoFocus);
    ui->setupUi(this);
}

GiftInfoWidget::~GiftInfoWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "GiftInfoWidget dtor");
}

QLabel* GiftInfoWidget::NameLabel() const { return ui->nameLabel; }
QLabel* GiftInfoWidget::GainLabel() const { return ui->xpLabel; }

void GiftInfoWidget::SetGiftInfo(QString nameLine, QString gainLine)
{
    ui->nameLabel->setText(nameLine);
    ui->xpLabel->setText(gainLine);
    // Each label fits its new text, so a later adjustSize of the window measures the lines as they
    // show.
    ui->nameLabel->adjustSize();
    ui->xpLabel->adjustSize();
}
