/*
 * Handles the channel connection. Each handler decodes a message and either forwards it, or a data
 * wrapper made from it, through Targets(), or raises a window event directly. Two pieces of
 * file-level state exist: kBanById, which filters ban messages, and Clock(), an optional time
 * source read by the follow-info processor. A join result is taken only while Targets reports that
 * channel's join as pending. A user list is taken only for the current channel.
 */
#include "src/logic/processor/zvl/ChannelProcessors.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ZVLCommonProtocol.pb.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/data/BannedUserWrapper.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/GiftBannerNotifyReplyWrapper.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/processor/ProcessorTargets.h"
#include "src/logic/processor/zvl/AuthProcessors.h"

namespace ProcessorNS
{
namespace
{
// Ban type of a ban by user id, the one the client acts on.
const int kBanById = 1;

// Empty by default, in which case __GetRemainMinutes uses std::time. SetClock replaces it, and
// setting it back to an empty function restores the system clock.
std::function<int64_t()>& Clock()
{
    static std::function<int64_t()> clock;
    return clock;
}
}  // namespace

namespace ZVL
{
void CChannelConnectedProcessor::ProcessLogic(const char*, int)
{
    LOG_WRITE(LOG_LEVEL_INFO, "Connected to Pimsel Channel Server.");
    // Keep-alive and reconnect state first: the join the manager sends next
    // belongs to this connection.
    Targets().ChannelActionOnConnected();
    Targets().OnChannelConnected();
}

void CLobbyDCProcessor::ProcessLogic(const char* data, int length)
{
    // An empty prefix makes the log line start at "Error Disconnected". The decoded reason goes on
    // to the manager.
    int reason = 0;
    if (ReadFailureNotification(data, length, "", reason))
        Targets().OnChannelDisconnected(reason);
}

void CUserLeaveChannelProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::LeaveChannelResult> msg)
{
    LOG_WRITE(LOG_LEVEL_TRACE, "user leave result,id=%d,chn=%d", msg->userid(), msg->channelid());
    Targets().OnUserLeave(msg->channelid(), msg->subchannelid(), msg->userid());
}

void CUserJoinChannelProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::UserJoinChannel> msg)
{
    // The wrapper is built on the stack and lent to the manager for the length of the call.
    const DataNS::CUserInfoWrapper user(msg->userinfo());
    Targets().OnUserJoin(msg->channelid(), msg->subchannelid(), user);
}

void CJoinChannelResultProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::JoinChannelResult> msg)
{
    const ZVLChn::S2C::JoinSubChannelResult& sub = msg->joinsubchannelresult();
    // The own-user wrapper is built before the pending-join check, so it is made even for a result
    // that is then dropped.
    const UserInfoWrapperPtr_t self = std::make_shared<DataNS::CUserInfoWrapper>(sub.userinfo());
    // Only the answer to the join now pending is taken: a late result of an
    // earlier join, or one for another channel, would overwrite the session.
    if (!Targets().IsJoiningChannel(msg->channelid()))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Join channel result does not match joining request!");
        return;
    }
    Targets().OnJoinChannel_2(self, msg->channelid(), sub.subchannelid(), msg->udptoken(),
                              msg->has_cookie() ? msg->cookie() : 0);
}

void CChannelUserListProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::ChannelUserList> msg)
{
    if (!Targets().IsCurrentChannel(msg->channelid()))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Not in Current Channel ,id=%d", msg->channelid());
        return;
    }
    UserInfoWrapperPtrList_t users;
    // Reserving the reply's user count first avoids regrowing the vector while the wrappers are
    // added.
    users.reserve(static_cast<size_t>(msg->users_size()));
    for (const ZVLChn::S2C::ChannelUserInfo& info : msg->users())
        users.push_back(std::make_shared<DataNS::CUserInfoWrapper>(info));
    Targets().OnChannelUserList(msg->channelid(), msg->subchannelid(), users);
}

void CJoinErrorInfoProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::JoinErrorInfo> msg)
{
    // Only DuplicateLogin reaches the manager. The other three known errors are just logged, and
    // any unknown value is ignored.
    switch (msg->error())
    {
        case ZVLChn::S2C::JoinErrorInfo::TokenError:
            LOG_WRITE(LOG_LEVEL_ERROR, "JoinErrorInfo_JoinErrorType_TokenError");
            break;
        case ZVLChn::S2C::JoinErrorInfo::ClientVersionError:
            LOG_WRITE(LOG_LEVEL_ERROR, "JoinErrorInfo_JoinErrorType_ClientVersionError");
            break;
        case ZVLChn::S2C::JoinErrorInfo::NoSuchChannel:
            LOG_WRITE(LOG_LEVEL_ERROR, "JoinErrorInfo_JoinErrorType_NoSuchChannel");
            break;
        case ZVLChn::S2C::JoinErrorInfo::DuplicateLogin:
            LOG_WRITE(LOG_LEVEL_ERROR, "JoinErrorInfo_JoinErrorType_DuplicateLogin");
            Targets().OnJoinError();
            break;
        default:
            break;
    }
}

void CJoinMicQueueProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::JoinMicQueue> msg)
{
    LOG_WRITE(LOG_LEVEL_INFO, "Channel Server Join Mic Queue reply");
    // The reply can list several users; the manager hears of it only when the own id is among
    // them, and then only the sub-channel is passed.
    const int me = Targets().GetOwnUserId();
    const auto& ids = msg->userid();
    if (std::find(ids.begin(), ids.end(), me) != ids.end())
        Targets().OnJoinMicQueue(msg->subchannelid());
}

void CForceUserLeaveChannelProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::ForceLeaveChannel> msg)
{
    LOG_WRITE(LOG_LEVEL_TRACE, "user force leave reply,bantype=%d,userid=%d", msg->bantype(), msg->userid());
    // Only bans by user id make the user leave. Other ban types are logged and dropped.
    if (msg->bantype() == kBanById)
        Targets().OnForceLeaveChannel(msg->userid(), msg->reason());
}

void CVideoPermissionProcessor::ProcessLogic(
    boost::shared_ptr<ZVLChn::S2C::RequestVideoBroadcastPermissionResponse> msg)
{
    LOG_WRITE(LOG_LEVEL_INFO, "Channel Server video broadcast permission reply");
    Targets().OnVideoCastPermission(msg->approved(), msg->requestid());
}
}  // namespace ZVL

void CRecvPublicChatProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::RecvPublicChat> msg)
{
    // The manager attaches the sender once it has found it among the online users.
    const chatDataWrapperPtr_t chat = boost::make_shared<DataNS::CChatDataWrapper>(*msg);
    LOG_WRITE(LOG_LEVEL_INFO, "channel public chat message");
    Targets().OnPublicChat(chat);
}

void CMicQueueInfoProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::MicQueueInfo> msg)
{
    // The protobuf repeated field is copied into a std::vector, which is then moved through the
    // targets.
    Targets().OnMicQueueInfo(std::vector<int>(msg->userid().begin(), msg->userid().end()));
}

void CKickUserResultProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::KickUserResult> msg)
{
    // An absent reason becomes an empty string, both in the log and for the manager.
    const std::string reason = msg->has_reason() ? msg->reason() : std::string();
    LOG_WRITE(LOG_LEVEL_INFO, "User kick reply=%d,reason=%s", msg->userid(), reason.c_str());
    Targets().OnKickUserResult(msg->userid(), msg->subchannelid(), reason);
}

void CUnBanUserResultProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::UnBanUserResult> msg)
{
    // A result without a user id raises no event.
    if (!msg->has_userid())
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "unban reply userid =%d", msg->userid());
    N::UnBanIdNotifyManager().Notify(msg->userid());
}

void CBanUserResultProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::BanUserResult> msg)
{
    // As with forced leaves, only bans by user id are reported. The event's flag is true only for
    // a SUCCESS result.
    if (msg->bantype() != kBanById)
        return;
    LOG_WRITE(LOG_LEVEL_DEBUG, "ban user=%d, ret=%d", msg->userid(), static_cast<int>(msg->result()));
    N::BanUserResultNotifyManager().Notify(msg->userid(),
                                           msg->result() == ZVLChn::S2C::BanUserResult::SUCCESS);
}

void CBanedUserListProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::BannedUserList> msg)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "Banned User list reply size=%d", msg->bannedusers_size());
    // The manager gets the list before the event is raised, so a handler that reads it there finds
    // the new list.
    Targets().OnBannedUserList(*msg);
    N::BannedUserListNotifyManager().Notify();
}

void CSendGiftProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::SendGiftResponse> msg)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "Recv send gift messgae");
    const SendGiftWrapperPtr_t gift = boost::make_shared<DataNS::CSendGiftWrapper>(*msg);
    Targets().OnSendGift(gift);
}

void CGiftBannerNotifyReplyProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::GiftBannerNotifyReply> msg)
{
    const GiftBannerNotifyReplyWrapperPtr_t banner =
        boost::make_shared<DataNS::CGiftBannerNotifyReplyWrapper>(*msg);
    N::GiftBannerNotifyManager().Notify(banner);
}

void CUserFollowProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::FollowUserNotifyResponse> msg)
{
    // An absent result or notified-user count is reported as 0.
    N::UserFollowNotifyManager().Notify(msg->userid(), msg->has_res() ? msg->res() : 0u,
                                        msg->has_notifyusernum() ? msg->notifyusernum() : 0u);
}

void CUserFollowInfoProcessor::SetClock(std::function<int64_t()> now)
{
    Clock() = std::move(now);
}

void CUserFollowInfoProcessor::GetRemainMinutes(const ZVLChn::S2C::FollowUserNotifyInfoResponse& msg,
                                                int64_t now, bool& allowed, uint32_t& minutes)
{
    // With either time field missing, the answer is allowed with 0 minutes.
    minutes = 0;
    allowed = true;
    if (!msg.has_lastnotifytime() || !msg.has_notifyinterval())
        return;
    const uint32_t now32 = static_cast<uint32_t>(now);
    // The end is summed in 64 bits so that last time plus interval cannot wrap. The current time
    // is cut to 32 bits to compare with the message's fields.
    const uint64_t end =
        static_cast<uint64_t>(msg.lastnotifytime()) + static_cast<uint64_t>(msg.notifyinterval());
    // A last notification later than this clock counts as long past.
    uint64_t reference = now32;
    // For example, with now32 = 500 and a last time of 1000, the reference becomes 500 +
    // 0xFFFFFFFF. An end of 1600 then lies far below it, so notifying is allowed.
    if (now32 < msg.lastnotifytime())
        reference = static_cast<uint64_t>(now32) + 0xFFFFFFFFull;
    if (end > reference)
    {
        allowed = false;
        // Rounds up to whole minutes. For example, last 1000, interval 600, now 1300: end 1600,
        // which is 300 s ahead, so (300 + 59) / 60 = 5 minutes. At now 1600 the end is not ahead,
        // so notifying is allowed.
        minutes = (static_cast<uint32_t>(end) - static_cast<uint32_t>(reference) + 59u) / 60u;
    }
}

void CUserFollowInfoProcessor::__GetRemainMinutes(const ZVLChn::S2C::FollowUserNotifyInfoResponse& msg,
                                                  bool& allowed, uint32_t& minutes)
{
    // Uses the test clock when one is set, otherwise the system time in seconds.
    const int64_t now = Clock() ? Clock()() : static_cast<int64_t>(std::time(nullptr));
    GetRemainMinutes(msg, now, allowed, minutes);
}

void CUserFollowInfoProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::FollowUserNotifyInfoResponse> msg)
{
    bool allowed = true;
    uint32_t minutes = 0;
    __GetRemainMinutes(*msg, allowed, minutes);
    // The event carries allowed = true with 0 minutes whenever the message lacks either time
    // field.
    N::FollowerNotifyTimeoutNotifyManager().Notify(allowed, minutes);
}

void CChannelPushSingerInfoProcessor::ProcessLogic(boost::shared_ptr<ZVLChn::S2C::ChannelPushSingerInfo> msg)
{
    // A push is ignored unless it carries both the user id and the mission bytes.
    if (!msg->has_userid() || !msg->has_mission())
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "recv singer mission,userid=%d", msg->userid());
    P::Common::Mission mission;
    // What was read goes on, as far as it was read.
    if (!mission.ParseFromString(msg->mission()))
        LOG_WRITE(LOG_LEVEL_WARNING, "singer mission of user %d does not parse whole; what was read is used",
                  msg->userid());
    // The mission may hold only the fields read before a parse failure, as the warning above logs.
    Targets().UpdatePushedMission(msg->userid(), mission);
}
}  // namespace ProcessorNS
