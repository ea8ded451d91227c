/*
 * Shows the kick question in the shared modal frame, as the ban question does. OK sends a kick
 * that keeps the viewer out for kKickSeconds, 900 s or 15 minutes, with the typed reason, then
 * accepts the dialog.
 */
#include "src/GUI/src/confirm/KickUserWidget.h"

#include "src/GUI/src/log/Logger.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "ui_KickUserWidget.h"

namespace
{
// How long a kicked viewer stays out, in seconds.
const int kKickSeconds = 900;
}  // namespace

int KickUserWidget::ShowKickDialog(int userId, QString nickname, QWidget* parent)
{
    return Show<KickUserWidget>(userId, nickname, parent, TextNS::trans("Kick User"));
}

KickUserWidget::KickUserWidget(QWidget* parent) : UserConfirmWidget(parent), ui(new Ui::KickUserWidget)
{
    ui->setupUi(this);
}

KickUserWidget::~KickUserWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "KickUserWidget dtor");
}

void KickUserWidget::SetUserInfo(int userId, QString nickname)
{
    Fill(ui, TextNS::trans("Are you sure you want to kick this user:"), userId, nickname);
    // The question label takes the size of the text that Fill has just set.
    ui->msgLabel->adjustSize();
}

void KickUserWidget::on_okButton_clicked()
{
    // Sent as UTF-8 bytes in a std::string, not the wide string the ban uses; an empty field sends
    // an empty reason.
    const std::string reason = ui->inputEdit->text().toUtf8().toStdString();
    NetNS::CZVChannelTcpAction::Instance()->Kick(ManagerNS::CChannelManager::Instance()->GetSubChannelId(), m_userId,
                                                 kKickSeconds, reason);
    emit okButtonClicked();
}
