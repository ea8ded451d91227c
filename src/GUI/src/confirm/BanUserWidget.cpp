/*
 * Shows the ban question in the shared modal frame. Show builds the frame and the content,
 * SetUserInfo fills the form and keeps the viewer's id, and OK sends the ban for that id before
 * accepting.
 */
#include "src/GUI/src/confirm/BanUserWidget.h"

#include "src/GUI/src/log/Logger.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "ui_BanUserWidget.h"

int BanUserWidget::ShowBanDialog(int userId, QString nickname, QWidget* parent)
{
    return Show<BanUserWidget>(userId, nickname, parent, TextNS::trans("Ban User"));
}

BanUserWidget::BanUserWidget(QWidget* parent) : UserConfirmWidget(parent), ui(new Ui::BanUserWidget)
{
    ui->setupUi(this);
}

BanUserWidget::~BanUserWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "BanUserWidget dtor");
}

void BanUserWidget::SetUserInfo(int userId, QString nickname)
{
    Fill(ui, TextNS::trans("Are you sure you want to ban this user:"), userId, nickname);
}

void BanUserWidget::on_okButton_clicked()
{
    const std::wstring reason = ui->inputEdit->text().toStdWString();
    NetNS::CZVChannelTcpAction::Instance()->Ban(m_userId, reason, std::wstring(), 1, 0,
                                                ManagerNS::CChannelManager::Instance()->GetSubChannelId());
    // Emitted only after the request is sent; the frame accepts on this signal, so ShowBanDialog
    // returns 1.
    emit okButtonClicked();
}
