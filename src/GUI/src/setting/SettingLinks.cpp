// The settings dialog's links to the program's own objects.
#include "src/GUI/src/setting/SettingWidget.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/streaming/StreamingManager.h"

// Each lambda looks its singleton up on every call rather than once here, so building these links
// does not touch the channel or network objects.
SettingLinks SettingLinks::Program()
{
    SettingLinks links;
    links.streaming = &ManagerNS::CStreamingManager::Instance();
    links.subChannelId = [] { return ManagerNS::CChannelManager::Instance()->GetSubChannelId(); };
    links.isInMyChannel = [] { return ManagerNS::CChannelManager::Instance()->IsInMyChannel(); };
    links.bannedUsers = [] { return ManagerNS::CChannelManager::Instance()->GetBannedUserList(); };
    // The pattern is passed through unchanged; SettingWidget sends an empty one when it asks for
    // the list.
    links.requestBannedUserList = [](int subChannelId, const std::wstring& pattern)
    { NetNS::CZVChannelTcpAction::Instance()->RequestBannedUserList(subChannelId, pattern); };
    links.unBanId = [](int userId, int subChannelId)
    { NetNS::CZVChannelTcpAction::Instance()->UnBanId(userId, subChannelId); };
    return links;
}
