#include "src/GUI/src/confirm/NotifyWidget.h"

#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "ui_NotifyWidget.h"

int NotifyWidget::ShowNotifyDialog(QWidget* parent)
{
    CommonDialog dialog(parent, true);
    auto* content = new NotifyWidget(&dialog);
    // Qt's own lookup, for which no translator is installed: English as written.
    content->ui->msgLabel->setText(tr("Are you sure you want to notify all online followers?"));
    content->ui->msgLabel->adjustSize();
    dialog.SetContentWidget(content);
    dialog.SetTitle(tr("Notify Followers"));
    // The frame's designed size suits large contents: this one is small.
    dialog.adjustSize();
    return dialog.exec();
}

NotifyWidget::NotifyWidget(QWidget* parent) : QWidget(parent), ui(new Ui::NotifyWidget)
{
    ui->setupUi(this);
    // Return in the message field must not press a button of the dialog.
    ui->okButton->setAutoDefault(false);
    ui->cancelButton->setAutoDefault(false);
}

NotifyWidget::~NotifyWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "NotifyWidget dtor");
}

void NotifyWidget::on_cancelButton_clicked() { emit cancelButtonClicked(); }

void NotifyWidget::on_okButton_clicked()
{
    NetNS::CZVChannelTcpAction::Instance()->UserFollowNotify(ui->inputEdit->text().toUtf8().toStdString());
    emit okButtonClicked();
}
