#pragma once
// The processors of the channel connection: most hand their message, or a data
// wrapper made from it, to the channel manager; the ban, unban, banned-list,
// gift-banner and follower-notification results go straight to the windows as
// events; the pushed singer mission goes to the missions. Parsing on the
// channel client's I/O thread, ProcessLogic on the GUI thread.
#include <cstdint>
#include <functional>

#include "ZVLChannelS2CProtocol.pb.h"
#include "src/logic/processor/BaseProcessor.h"
#include "src/logic/processor/BaseProtocolProcessor.h"

namespace ProcessorNS
{
namespace ZVL
{
// 235: the connection is up: the request object first (keep-alive, reconnect
// state), then the channel manager (sends the join).
class CChannelConnectedProcessor : public CBaseProcessorT<CChannelConnectedProcessor>
{
public:
    void ProcessLogic(const char* data, int length);
};

// 236: the connection was lost or could not be made.
class CLobbyDCProcessor : public CBaseProcessorT<CLobbyDCProcessor>
{
public:
    void ProcessLogic(const char* data, int length);
};

// 1: a user left.
class CUserLeaveChannelProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::LeaveChannelResult>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::LeaveChannelResult> msg) override;
};

// 2: a user joined.
class CUserJoinChannelProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::UserJoinChannel>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::UserJoinChannel> msg) override;
};

// 3: the result of the own join; taken only while that join is pending.
class CJoinChannelResultProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::JoinChannelResult>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::JoinChannelResult> msg) override;
};

// 4: the channel's online users.
class CChannelUserListProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::ChannelUserList>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::ChannelUserList> msg) override;
};

// 16: the join was refused.
class CJoinErrorInfoProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::JoinErrorInfo>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::JoinErrorInfo> msg) override;
};

// 64: users put on the microphone.
class CJoinMicQueueProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::JoinMicQueue>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::JoinMicQueue> msg) override;
};

// 130: a user was made to leave.
class CForceUserLeaveChannelProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::ForceLeaveChannel>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::ForceLeaveChannel> msg) override;
};

// 160: the answer to the broadcast-permission request.
class CVideoPermissionProcessor
    : public CBaseProtocolProcessorT<ZVLChn::S2C::RequestVideoBroadcastPermissionResponse>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::RequestVideoBroadcastPermissionResponse> msg) override;
};
}  // namespace ZVL

// 48: a chat line.
class CRecvPublicChatProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::RecvPublicChat>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::RecvPublicChat> msg) override;
};

// 66: the microphone queue.
class CMicQueueInfoProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::MicQueueInfo>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::MicQueueInfo> msg) override;
};

// 131: a user was kicked.
class CKickUserResultProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::KickUserResult>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::KickUserResult> msg) override;
};

// 133: a ban was lifted.
class CUnBanUserResultProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::UnBanUserResult>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::UnBanUserResult> msg) override;
};

// 142: the result of a ban.
class CBanUserResultProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::BanUserResult>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::BanUserResult> msg) override;
};

// 147: the bans in force.
class CBanedUserListProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::BannedUserList>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::BannedUserList> msg) override;
};

// 193: a gift.
class CSendGiftProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::SendGiftResponse>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::SendGiftResponse> msg) override;
};

// 196: a gift banner.
class CGiftBannerNotifyReplyProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::GiftBannerNotifyReply>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::GiftBannerNotifyReply> msg) override;
};

// 197: the answer to the follower notification.
class CUserFollowProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::FollowUserNotifyResponse>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::FollowUserNotifyResponse> msg) override;
};

// 198: when the followers may be notified again.
class CUserFollowInfoProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::FollowUserNotifyInfoResponse>
{
public:
    // Seconds since 1970; the system clock unless a test sets another (GUI
    // thread, while no frame is being handled; empty: the system clock).
    static void SetClock(std::function<int64_t()> now);

    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::FollowUserNotifyInfoResponse> msg) override;

    // Whether the followers may be notified now, else the whole minutes left
    // (rounded up), with `now` in seconds since 1970.
    static void GetRemainMinutes(const ZVLChn::S2C::FollowUserNotifyInfoResponse& msg, int64_t now,
                                 bool& allowed, uint32_t& minutes);

private:
    static void __GetRemainMinutes(const ZVLChn::S2C::FollowUserNotifyInfoResponse& msg, bool& allowed,
                                   uint32_t& minutes);
};

// 200: a step of the singer's daily missions.
class CChannelPushSingerInfoProcessor : public CBaseProtocolProcessorT<ZVLChn::S2C::ChannelPushSingerInfo>
{
public:
    void ProcessLogic(boost::shared_ptr<ZVLChn::S2C::ChannelPushSingerInfo> msg) override;
};
}  // namespace ProcessorNS
