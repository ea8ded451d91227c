#pragma once
// Where the processors of the authentication and channel connections hand what
// a message means: the managers and the connections' request objects. Every
// call a processor makes to them goes through this one interface, on the GUI
// thread; the program's implementation reaches the process-wide objects, tests
// put in a recorder. Events for the windows are raised by the processors
// themselves through the event hub.
#include <cstdint>
#include <string>
#include <vector>

#include "src/logic/data/DataWrapperFwd.h"

namespace ZVLAuth
{
namespace S2C
{
class TolvaneLoginReply;
class ChannelsReply;
class UserCurrencyReply;
class UserFollowInfoReply;
}  // namespace S2C
}  // namespace ZVLAuth
namespace ZVLChn
{
namespace S2C
{
class BannedUserList;
}
}  // namespace ZVLChn
namespace P
{
namespace Common
{
class Mission;
}
}  // namespace P

namespace ProcessorNS
{
class IProcessorTargets
{
public:
    virtual ~IProcessorTargets() = default;

    // Authentication connection.
    virtual void LoginManagerOnAuthConnected() = 0;
    virtual void AuthActionOnDisconnected() = 0;
    virtual void MyInfoOnLogin(const ZVLAuth::S2C::TolvaneLoginReply& reply) = 0;
    virtual void LoginManagerOnLogin() = 0;
    virtual void MyInfoOnUserCurrencyReply(const ZVLAuth::S2C::UserCurrencyReply& reply) = 0;
    virtual void MyInfoOnUserFollowInfoReply(const ZVLAuth::S2C::UserFollowInfoReply& reply) = 0;
    virtual void UpdateChannelList(const ZVLAuth::S2C::ChannelsReply& reply) = 0;
    virtual void UpdateMyChannel(const ZVLAuth::S2C::ChannelsReply& reply) = 0;
    virtual void OnCreateMobileRoom(int status, int channelId) = 0;

    // Channel connection.
    virtual void ChannelActionOnConnected() = 0;
    virtual void OnChannelConnected() = 0;
    virtual void OnChannelDisconnected(int reason) = 0;
    virtual bool IsJoiningChannel(int channelId) = 0;
    virtual void OnJoinChannel_2(const UserInfoWrapperPtr_t& self, int channelId, int subChannelId,
                                 const std::string& udpToken, uint32_t cookie) = 0;
    virtual bool IsCurrentChannel(int channelId) = 0;
    virtual void OnChannelUserList(int channelId, int subChannelId,
                                   const UserInfoWrapperPtrList_t& users) = 0;
    virtual void OnUserJoin(int channelId, int subChannelId, const DataNS::CUserInfoWrapper& user) = 0;
    virtual void OnUserLeave(int channelId, int subChannelId, int userId) = 0;
    virtual void OnJoinError() = 0;
    virtual void OnPublicChat(const chatDataWrapperPtr_t& chat) = 0;
    virtual int GetOwnUserId() = 0;
    virtual void OnJoinMicQueue(int subChannelId) = 0;
    virtual void OnMicQueueInfo(std::vector<int> userIds) = 0;
    virtual void OnForceLeaveChannel(int userId, std::string reason) = 0;
    virtual void OnKickUserResult(int userId, int subChannelId, std::string reason) = 0;
    virtual void OnBannedUserList(const ZVLChn::S2C::BannedUserList& list) = 0;
    virtual void OnVideoCastPermission(bool approved, int requestId) = 0;
    virtual void OnSendGift(const SendGiftWrapperPtr_t& gift) = 0;
    virtual void UpdatePushedMission(int singerId, const P::Common::Mission& mission) = 0;
};

// The program's own objects: the login and channel managers, the own-user
// session, the missions and both connections' request objects.
class CProgramTargets : public IProcessorTargets
{
public:
    // Authentication connection.
    void LoginManagerOnAuthConnected() override;
    void AuthActionOnDisconnected() override;
    void MyInfoOnLogin(const ZVLAuth::S2C::TolvaneLoginReply& reply) override;
    void LoginManagerOnLogin() override;
    void MyInfoOnUserCurrencyReply(const ZVLAuth::S2C::UserCurrencyReply& reply) override;
    void MyInfoOnUserFollowInfoReply(const ZVLAuth::S2C::UserFollowInfoReply& reply) override;
    void UpdateChannelList(const ZVLAuth::S2C::ChannelsReply& reply) override;
    void UpdateMyChannel(const ZVLAuth::S2C::ChannelsReply& reply) override;
    void OnCreateMobileRoom(int status, int channelId) override;

    // Channel connection.
    void ChannelActionOnConnected() override;
    void OnChannelConnected() override;
    void OnChannelDisconnected(int reason) override;
    bool IsJoiningChannel(int channelId) override;
    void OnJoinChannel_2(const UserInfoWrapperPtr_t& self, int channelId, int subChannelId,
                         const std::string& udpToken, uint32_t cookie) override;
    bool IsCurrentChannel(int channelId) override;
    void OnChannelUserList(int channelId, int subChannelId, const UserInfoWrapperPtrList_t& users) override;
    void OnUserJoin(int channelId, int subChannelId, const DataNS::CUserInfoWrapper& user) override;
    void OnUserLeave(int channelId, int subChannelId, int userId) override;
    void OnJoinError() override;
    void OnPublicChat(const chatDataWrapperPtr_t& chat) override;
    int GetOwnUserId() override;
    void OnJoinMicQueue(int subChannelId) override;
    void OnMicQueueInfo(std::vector<int> userIds) override;
    void OnForceLeaveChannel(int userId, std::string reason) override;
    void OnKickUserResult(int userId, int subChannelId, std::string reason) override;
    void OnBannedUserList(const ZVLChn::S2C::BannedUserList& list) override;
    void OnVideoCastPermission(bool approved, int requestId) override;
    void OnSendGift(const SendGiftWrapperPtr_t& gift) override;
    void UpdatePushedMission(int singerId, const P::Common::Mission& mission) override;
};

// The targets in force: the program's unless a test set others.
IProcessorTargets& Targets();
// Not owned; null goes back to the program's. GUI thread, while no frame is
// being handled.
void SetTargets(IProcessorTargets* targets);
// The program's own objects (one CProgramTargets).
IProcessorTargets& ProgramTargets();
}  // namespace ProcessorNS
