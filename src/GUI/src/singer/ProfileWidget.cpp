/*
 * Builds the popup from its designer form, deletes that form with the widget, and re-emits the
 * Logout button's click as logoutClicked.
 */
#include "src/GUI/src/singer/ProfileWidget.h"

#include "src/GUI/src/log/Logger.h"
#include "ui_ProfileWidget.h"

ProfileWidget::ProfileWidget(QWidget* parent) : FocusPopupWidget(parent), ui(new Ui::ProfileWidget)
{
    ui->setupUi(this);
    LOG_WRITE(LOG_LEVEL_INFO, "ProfileWidget ctor");
}

ProfileWidget::~ProfileWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "ProfileWidget dtor");
}

void ProfileWidget::on_logoutButton_clicked() { emit logoutClicked(); }
