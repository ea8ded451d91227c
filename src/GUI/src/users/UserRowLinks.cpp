// What the user rows reach in the program.
#include "src/GUI/src/confirm/BanUserWidget.h"
#include "src/GUI/src/confirm/KickUserWidget.h"
#include "src/GUI/src/users/UserInfoOnlineWidget.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/myinfo/MyInfoManager.h"

UserRowLinks UserRowLinks::Program()
{
    UserRowLinks links;
    links.isInMyChannel = [] { return ManagerNS::CChannelManager::Instance()->IsInMyChannel(); };
    links.ownUserId = [] { return ManagerNS::CMyInfoManager::Instance()->GetUserId(); };
    // The confirmations send the ban or kick themselves.
    links.showBanDialog = &BanUserWidget::ShowBanDialog;
    links.showKickDialog = &KickUserWidget::ShowKickDialog;
    return links;
}
