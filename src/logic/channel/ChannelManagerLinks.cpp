// The channel manager's links to the program's own objects.
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/res/GiftManager.h"
#include "src/logic/res/RankingSvcManager.h"
#include "src/logic/streaming/StreamingManager.h"

namespace ManagerNS
{
// Each call builds a fresh set of links. No lambda captures anything; each looks up its singleton
// only when it is called, so those objects need to exist by the time the manager uses a link, not
// when Program() runs.
ChannelManagerLinks ChannelManagerLinks::Program()
{
    using NetNS::CZVChannelTcpAction;
    ChannelManagerLinks links;
    // The channel connection's result is passed through unchanged, so the manager's check for a
    // dial that never happened sees exactly what ConnectToHost reported.
    links.connectToHost = [](const std::string& ip, unsigned short port)
    { return CZVChannelTcpAction::Instance()->ConnectToHost(ip, port); };
    links.joinChannel = [](int channelId, const std::string& token, const std::wstring& nickname,
                           const char* password, int subChannelId, const unsigned* cookie)
    { CZVChannelTcpAction::Instance()->JoinChannel(channelId, token, nickname, password, subChannelId, cookie); };
    links.requestPermission = [](int requestId, const std::string& url, int width, int height)
    { CZVChannelTcpAction::Instance()->RequestVideoBroadcastPermission(requestId, url, width, height); };
    links.leaveChannel = [](int code) { CZVChannelTcpAction::Instance()->LeaveChannel(code); };
    // Stop, reconnect and stopped-by-user reach the same channel connection instance as the join
    // and leave links above, so they act on the connection the manager joined through.
    links.stopConnection = [](bool byUser) { CZVChannelTcpAction::Instance()->Stop(byUser); };
    links.reconnectToHost = [] { return CZVChannelTcpAction::Instance()->ReconnectToHost(); };
    links.stoppedByUser = [] { return CZVChannelTcpAction::Instance()->IsStoppedByUser(); };

    // Creating a room and asking for channel lists go over the authentication connection, not the
    // channel one.
    links.reqCreateRoom = [](const std::string& title) { NetNS::CZVPrimaryTcpAction::Instance()->ReqCreateRoom(title); };
    links.reqGetChannels = [](int type) { NetNS::CZVPrimaryTcpAction::Instance()->ReqGetChannels(type); };

    // The streaming driver's Instance() is used through a reference, unlike the other singletons
    // here, which are used through pointers.
    links.getStreamingUrl = [](std::string& server, std::string& key)
    { return CStreamingManager::Instance().GetStreamingUrl(server, key); };
    links.getResolution = [](int* width, int* height) { CStreamingManager::Instance().GetResolution(width, height); };
    links.startStreaming = [] { return CStreamingManager::Instance().StartStreaming(); };
    links.stopStreaming = [](bool force) { CStreamingManager::Instance().StopStreaming(force); };
    links.hasStreamingRun = [] { return CStreamingManager::Instance().HasEngineRun(); };
    links.updateStreamAddress = [] { CStreamingManager::Instance().UpdateStreamAddress(); };

    links.ownUserId = [] { return CMyInfoManager::Instance()->GetUserId(); };
    links.pimselToken = [] { return CMyInfoManager::Instance()->GetPimselToken(); };
    links.addGold = [](int gold) { CMyInfoManager::Instance()->AddGold(gold); };
    links.goldGain = [](int giftId) { return CGiftManager::Instance()->GetGoldGain(giftId); };
    links.logout = [] { CLoginManager::Instance()->Logout(); };
    links.changeSinger = [](int singerId) { CRankingSvcManager::Instance()->ChangeSinger(singerId); };
    // The task is moved into the GUI queue's call. By the links' contract this is the only link
    // callable from any thread.
    links.postToGui = [](std::function<void()> task) { AppTaskManager().UICall(std::move(task)); };
    return links;
}
}  // namespace ManagerNS
