// The program's processor targets: the process-wide managers and request
// objects. Every call the processors make to them is here.
#include "ZVLAuthS2CProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/ProcessorTargets.h"
#include "src/logic/res/RankingSvcManager.h"

namespace ProcessorNS
{
namespace
{
// Dereferences whatever Instance() returns on every call, without caching it, so the channel
// manager must exist before any processor forwards to it.
ManagerNS::CChannelManager& Channels()
{
    return *ManagerNS::CChannelManager::Instance();
}

// Same pattern for the own-user session: looked up anew on each call and dereferenced, so it must
// already exist.
ManagerNS::CMyInfoManager& MyInfo()
{
    return *ManagerNS::CMyInfoManager::Instance();
}
}  // namespace

// Each member passes one processor call on, unchanged, to the singleton that owns that data. This
// way the processors reach the managers only through the IProcessorTargets interface rather than
// naming them.
void CProgramTargets::LoginManagerOnAuthConnected()
{
    ManagerNS::CLoginManager::Instance()->OnAuthConnected();
}

// The lost auth connection is reported to the primary TCP request object, not to the login
// manager.
void CProgramTargets::AuthActionOnDisconnected()
{
    NetNS::CZVPrimaryTcpAction::Instance()->OnDisconnected();
}

// CLoginProcessor calls this before LoginManagerOnLogin, so the own-user session has the login
// reply before the login manager acts on the login.
void CProgramTargets::MyInfoOnLogin(const ZVLAuth::S2C::TolvaneLoginReply& reply)
{
    MyInfo().OnLogin(reply);
}

void CProgramTargets::LoginManagerOnLogin()
{
    ManagerNS::CLoginManager::Instance()->OnLogin();
}

void CProgramTargets::MyInfoOnUserCurrencyReply(const ZVLAuth::S2C::UserCurrencyReply& reply)
{
    MyInfo().OnUserCurrencyReply(reply);
}

void CProgramTargets::MyInfoOnUserFollowInfoReply(const ZVLAuth::S2C::UserFollowInfoReply& reply)
{
    MyInfo().OnUserFollowInfoReply(reply);
}

// Both list calls take a ChannelsReply; CChannelsListProcessor chooses between them by the reply's
// type field (512 the lobby list, 4 the own channels).
void CProgramTargets::UpdateChannelList(const ZVLAuth::S2C::ChannelsReply& reply)
{
    Channels().UpdateChannelList(reply);
}

void CProgramTargets::UpdateMyChannel(const ZVLAuth::S2C::ChannelsReply& reply)
{
    Channels().UpdateMyChannel(reply);
}

void CProgramTargets::OnCreateMobileRoom(int status, int channelId)
{
    Channels().OnCreateMobileRoom(status, channelId);
}

// CChannelConnectedProcessor calls this before OnChannelConnected, so the request object's
// connection state is set before the manager sends its join.
void CProgramTargets::ChannelActionOnConnected()
{
    NetNS::CZVChannelTcpAction::Instance()->OnConnected();
}

void CProgramTargets::OnChannelConnected()
{
    Channels().OnChannelConnected();
}

void CProgramTargets::OnChannelDisconnected(int reason)
{
    Channels().OnChannelDisconnected(reason);
}

// When this returns false, CJoinChannelResultProcessor drops the join result without passing it
// on.
bool CProgramTargets::IsJoiningChannel(int channelId)
{
    return Channels().IsJoiningChannel(channelId);
}

void CProgramTargets::OnJoinChannel_2(const UserInfoWrapperPtr_t& self, int channelId, int subChannelId,
                                      const std::string& udpToken, uint32_t cookie)
{
    Channels().OnJoinChannel_2(self, channelId, subChannelId, udpToken, cookie);
}

// When this returns false, CChannelUserListProcessor drops the user list.
bool CProgramTargets::IsCurrentChannel(int channelId)
{
    return Channels().IsCurrentChannel(channelId);
}

void CProgramTargets::OnChannelUserList(int channelId, int subChannelId,
                                        const UserInfoWrapperPtrList_t& users)
{
    Channels().OnChannelUserList(channelId, subChannelId, users);
}

void CProgramTargets::OnUserJoin(int channelId, int subChannelId, const DataNS::CUserInfoWrapper& user)
{
    Channels().OnUserJoin(channelId, subChannelId, user);
}

void CProgramTargets::OnUserLeave(int channelId, int subChannelId, int userId)
{
    Channels().OnUserLeave(channelId, subChannelId, userId);
}

void CProgramTargets::OnJoinError()
{
    Channels().OnJoinError();
}

void CProgramTargets::OnPublicChat(const chatDataWrapperPtr_t& chat)
{
    Channels().OnPublicChat(chat);
}

// CJoinMicQueueProcessor compares this id with the ids in a mic-queue reply to tell whether the
// own user was put on the microphone.
int CProgramTargets::GetOwnUserId()
{
    return MyInfo().GetUserId();
}

void CProgramTargets::OnJoinMicQueue(int subChannelId)
{
    Channels().OnJoinMicQueue(subChannelId);
}

// The vector arrives by value and is moved on, so a temporary built by the caller reaches the
// manager without another copy.
void CProgramTargets::OnMicQueueInfo(std::vector<int> userIds)
{
    Channels().OnMicQueueInfo(std::move(userIds));
}

// The reason string is taken by value and moved on, as with the mic-queue ids.
void CProgramTargets::OnForceLeaveChannel(int userId, std::string reason)
{
    Channels().OnForceLeaveChannel(userId, std::move(reason));
}

void CProgramTargets::OnKickUserResult(int userId, int subChannelId, std::string reason)
{
    Channels().OnKickUserResult(userId, subChannelId, std::move(reason));
}

void CProgramTargets::OnBannedUserList(const ZVLChn::S2C::BannedUserList& list)
{
    Channels().OnBannedUserList(list);
}

void CProgramTargets::OnVideoCastPermission(bool approved, int requestId)
{
    Channels().OnVideoCastPermission(approved, requestId);
}

void CProgramTargets::OnSendGift(const SendGiftWrapperPtr_t& gift)
{
    Channels().OnSendGift(gift);
}

// The pushed mission goes to the ranking service manager rather than to the channel manager.
void CProgramTargets::UpdatePushedMission(int singerId, const P::Common::Mission& mission)
{
    ManagerNS::CRankingSvcManager::Instance()->UpdatePushedMission(singerId, mission);
}

// A function-local static is built on the first call, with initialisation that is thread-safe
// under C++11. Every later call returns that same object, which lives until the program exits.
IProcessorTargets& ProgramTargets()
{
    static CProgramTargets targets;
    return targets;
}
}  // namespace ProcessorNS
