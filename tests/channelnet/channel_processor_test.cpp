// Frames of the authentication and channel servers, given to the routers as the
// clients hand them over, and what each leads to on the GUI thread: the calls
// on the processors' targets and the events raised for the windows, in order.
#include <gtest/gtest.h>

#include <boost/signals2.hpp>
#include <functional>
#include <string>
#include <vector>

#include "RecordingTargets.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/data/GiftBannerNotifyReplyWrapper.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelPacketRouter.h"
#include "src/logic/network/ZVPacketRouter.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "src/logic/processor/zvl/ChannelProcessors.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

namespace
{
using channeltest::RecordingTargets;
// Lists of recorded lines, compared as a whole, so their order matters.
typedef std::vector<std::string> Lines;

// Builds the 5-byte header: a 4-byte little-endian length that counts the command byte plus the
// body, then the command byte. For command 48 and a 3-byte body, length is 4, giving the bytes 04
// 00 00 00 30. The bytes are written one by one, so the order does not depend on the host.
std::string Header(int command, size_t bodySize)
{
    const uint32_t length = static_cast<uint32_t>(bodySize + 1);
    std::string out(5, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    out[4] = static_cast<char>(command);
    return out;
}

// SerializePartialToString does not check required fields, so messages with fields left unset can
// still be framed and sent.
template <class M>
std::string Frame(int command, const M& message)
{
    std::string body;
    message.SerializePartialToString(&body);
    return Header(command, body.size()) + body;
}

// Frames arbitrary bytes, including empty bodies and bodies that do not parse, which the typed
// Frame cannot produce.
std::string RawFrame(int command, const std::string& body)
{
    return Header(command, body.size()) + body;
}

// The transport's failure notification.
std::string Failure(uint32_t reason)
{
    // The reason is written as 4 little-endian bytes under command 236; for example, Failure(2)
    // gives the body 02 00 00 00.
    std::string body(4, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((reason >> (8 * i)) & 0xFF);
    return RawFrame(236, body);
}

// Sets only the id and name; every other field of ChannelUserInfo stays at its default.
ZVLChn::S2C::ChannelUserInfo User(int id, const std::string& name)
{
    ZVLChn::S2C::ChannelUserInfo user;
    user.set_userid(id);
    user.set_name(name);
    return user;
}

// Picks which router singleton Deliver uses. Commands 235 and 236 appear on both routers, and the
// table tests each one separately.
enum Router
{
    AUTH,
    CHANNEL
};

// One row of the table-driven test. The three ints at the end are the answers the recording
// targets give while the frame is handled.
struct Case
{
    const char* name;
    Router router;
    // A builder, so the message is built when the test runs and not when the table is made.
    std::function<std::string()> frame;
    Lines expected;
    // With the defaults, a join result for 500001 counts as pending and currentChannel 0 makes
    // every channel current. 100001 is the own id that the mic-queue rows list.
    int joiningChannel = 500001;
    int currentChannel = 0;
    int ownUserId = 100001;
};

// Fixture for the table rows and for the single-purpose TEST_F cases. Each test gets a fresh
// RecordingTargets and fresh signal connections.
class ProcessorTest : public ::testing::TestWithParam<Case>
{
protected:
    // Registers the processors, points them at this fixture's targets, and connects each window
    // notification to a lambda that appends an "event ..." line to the same vector. Target calls
    // and events therefore interleave in one list in the order they happened.
    void SetUp() override
    {
        ProcessorNS::RegisterProcessors();
        ProcessorNS::SetTargets(&m_targets);
        std::vector<std::string>& calls = m_targets.calls;
        // Holds calls by reference, and every signal lambda copies it. This works only while
        // m_targets is alive, which is why the connections are torn down first.
        auto add = [&calls](const std::string& line) { calls.push_back(line); };
        m_events.emplace_back(N::KestovaLoginErrorNotifyManager().GetSignal().connect(
            [add] { add("event KestovaLoginError"); }));
        m_events.emplace_back(N::UnBanIdNotifyManager().GetSignal().connect(
            [add](const int& id) { add("event UnBanId " + std::to_string(id)); }));
        m_events.emplace_back(N::BanUserResultNotifyManager().GetSignal().connect(
            [add](const int& id, const bool& ok)
            { add("event BanUserResult " + std::to_string(id) + " " + std::to_string(ok)); }));
        m_events.emplace_back(
            N::BannedUserListNotifyManager().GetSignal().connect([add] { add("event BannedUserList"); }));
        m_events.emplace_back(N::GiftBannerNotifyManager().GetSignal().connect(
            [add](const GiftBannerNotifyReplyWrapperPtr_t& banner)
            { add("event GiftBanner " + std::to_string(banner->GetGiftId())); }));
        m_events.emplace_back(N::UserFollowNotifyManager().GetSignal().connect(
            [add](const uint32& id, const uint32& res, const uint32& n) {
                add("event UserFollow " + std::to_string(id) + " " + std::to_string(res) + " " +
                    std::to_string(n));
            }));
        m_events.emplace_back(N::FollowerNotifyTimeoutNotifyManager().GetSignal().connect(
            [add](const bool& allowed, const uint32& minutes) {
                add("event FollowerNotifyTimeout " + std::to_string(allowed) + " " + std::to_string(minutes));
            }));
    }
    // Clears the global targets so no later frame writes into this destroyed fixture, and removes
    // any clock the follower test injected.
    void TearDown() override
    {
        ProcessorNS::SetTargets(nullptr);
        ProcessorNS::CUserFollowInfoProcessor::SetClock(nullptr);
    }

    // Hands the frame to the router as a client's I/O thread would, then waits
    // until everything posted for it has run on the GUI thread.
    void Deliver(Router router, const std::string& frame)
    {
        if (router == AUTH)
            NetNS::CZVPacketRouter::Instance()->OnReceivePacket(nullptr, frame.data(),
                                                                static_cast<int>(frame.size()));
        else
            NetNS::CZVChannelPacketRouter::Instance()->OnReceivePacket(nullptr, frame.data(),
                                                                       static_cast<int>(frame.size()));
        // UICall posts a marker after whatever the router queued. Pumping the event loop until the
        // marker runs waits for the frame's effects, provided posted tasks run in the order
        // posted.
        bool done = false;
        AppTaskManager().UICall([&done] { done = true; });
        ASSERT_TRUE(testsupport::PumpUntil([&done] { return done; }));
    }

    // Declared before m_events. Members are destroyed in reverse order, so the connections go
    // first.
    RecordingTargets m_targets;
    // scoped_connection disconnects on destruction, so no signal reaches a lambda whose vector has
    // gone.
    std::vector<boost::signals2::scoped_connection> m_events;
};

TEST_P(ProcessorTest, FrameLeadsToTheseCallsAndEvents)
{
    // The answers are set before delivery because the processors query them while handling the
    // frame. The whole list is compared, so an extra or missing call fails just as a wrong one
    // does.
    const Case& c = GetParam();
    m_targets.joiningChannel = c.joiningChannel;
    m_targets.currentChannel = c.currentChannel;
    m_targets.ownUserId = c.ownUserId;
    Deliver(c.router, c.frame());
    EXPECT_EQ(c.expected, m_targets.calls);
}

// Each row's expected list is exact: an empty list means the frame must lead to no call and no
// event at all.
std::vector<Case> Cases()
{
    using namespace ZVLChn::S2C;
    std::vector<Case> cases;
    // Authentication connection.
    cases.push_back(
        {"auth_connected", AUTH, [] { return RawFrame(235, ""); }, {"LoginManagerOnAuthConnected"}});
    // On the auth connection, reason 3 leads to the disconnect call, and the reason is not passed
    // on.
    cases.push_back({"auth_failure_reason_3", AUTH, [] { return Failure(3); }, {"AuthActionOnDisconnected"}});
    // Command 236 without its 4-byte reason is ignored on the auth connection.
    cases.push_back({"auth_failure_without_reason", AUTH, [] { return RawFrame(236, ""); }, {}});
    // A nonzero user id counts as accepted: my-info is updated before the login manager is told.
    cases.push_back({"login_accepted",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::TolvaneLoginReply r;
                         r.set_userid(100001);
                         return Frame(9, r);
                     },
                     {"MyInfoOnLogin 100001", "LoginManagerOnLogin"}});
    // User id 0 counts as refused and raises only the login-error event, with no target call.
    cases.push_back({"login_refused",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::TolvaneLoginReply r;
                         r.set_userid(0);
                         return Frame(9, r);
                     },
                     {"event KestovaLoginError"}});
    // A header with no body and a body that fails to parse both end like a refused login.
    cases.push_back({"login_header_only", AUTH, [] { return RawFrame(9, ""); }, {"event KestovaLoginError"}});
    cases.push_back({"login_body_not_parsing",
                     AUTH,
                     [] { return RawFrame(9, "\x0a\x7f\x01"); },
                     {"event KestovaLoginError"}});
    // Type 512 leads to UpdateChannelList even when there are no channels; the recorded number is
    // the channel count.
    cases.push_back({"lobby_list_empty",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::ChannelsReply r;
                         r.set_type(512);
                         return Frame(31, r);
                     },
                     {"UpdateChannelList 0"}});
    // Type 4 leads to UpdateMyChannel; a single channel records 1.
    cases.push_back({"own_list",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::ChannelsReply r;
                         r.set_type(4);
                         auto* channel = r.add_channels();
                         channel->set_channelid(500001);
                         channel->set_type(0);
                         channel->set_tcpip("127.0.0.1");
                         channel->set_tcpport(19300);
                         return Frame(31, r);
                     },
                     {"UpdateMyChannel 1"}});
    // A list of any other type, such as 8, leads to no call.
    cases.push_back({"list_of_another_type",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::ChannelsReply r;
                         r.set_type(8);
                         return Frame(31, r);
                     },
                     {}});
    // Status and channel id are passed through unchanged.
    cases.push_back({"room_created",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::CreateMobileRoomReply r;
                         r.set_status(0);
                         r.set_channelid(600005);
                         return Frame(30, r);
                     },
                     {"OnCreateMobileRoom 0 600005"}});
    // A refusal still makes the call, with the unset channel id arriving as 0.
    cases.push_back({"room_refused_without_channel",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::CreateMobileRoomReply r;
                         r.set_status(1);
                         return Frame(30, r);
                     },
                     {"OnCreateMobileRoom 1 0"}});
    cases.push_back({"currency",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::UserCurrencyReply r;
                         r.set_userid(100001);
                         return Frame(85, r);
                     },
                     {"MyInfoOnUserCurrencyReply 100001"}});
    // Two followed users record 2; the version is not part of the line.
    cases.push_back({"follow_info",
                     AUTH,
                     []
                     {
                         ZVLAuth::S2C::UserFollowInfoReply r;
                         r.set_version(1);
                         r.add_followusers(100002);
                         r.add_followusers(100003);
                         return Frame(87, r);
                     },
                     {"MyInfoOnUserFollowInfoReply 2"}});

    // Channel connection: the connection's state.
    cases.push_back({"channel_connected_request_object_first",
                     CHANNEL,
                     [] { return RawFrame(235, ""); },
                     {"ChannelActionOnConnected", "OnChannelConnected"}});
    // Unlike on the auth connection, the failure code reaches the target on the channel
    // connection.
    cases.push_back(
        {"channel_failure_code_2", CHANNEL, [] { return Failure(2); }, {"OnChannelDisconnected 2"}});
    cases.push_back(
        {"channel_failure_code_4", CHANNEL, [] { return Failure(4); }, {"OnChannelDisconnected 4"}});
    // A body shorter than the 4-byte code leads to no call.
    cases.push_back({"channel_failure_too_short", CHANNEL, [] { return RawFrame(236, "\x02\x00"); }, {}});

    // Session.
    cases.push_back({"join_result_for_the_pending_join",
                     CHANNEL,
                     []
                     {
                         // Channel 500001 matches the default pending join, so the user,
                         // sub-channel, token and cookie from the result are passed on.
                         JoinChannelResult r;
                         r.set_channelid(500001);
                         r.set_udptoken("udp");
                         r.set_cookie(4242);
                         r.mutable_joinsubchannelresult()->set_subchannelid(0);
                         *r.mutable_joinsubchannelresult()->mutable_userinfo() = User(100001, "somchai");
                         return Frame(3, r);
                     },
                     {"OnJoinChannel_2 100001 500001 0 udp 4242"}});
    cases.push_back({"join_result_without_cookie",
                     CHANNEL,
                     []
                     {
                         // With an empty token and no cookie the call still happens: the double
                         // space in the expected line is the empty token, and the cookie arrives
                         // as 0.
                         JoinChannelResult r;
                         r.set_channelid(500001);
                         r.set_udptoken("");
                         r.mutable_joinsubchannelresult()->set_subchannelid(5);
                         *r.mutable_joinsubchannelresult()->mutable_userinfo() = User(100001, "somchai");
                         return Frame(3, r);
                     },
                     {"OnJoinChannel_2 100001 500001 5  0"}});
    cases.push_back({"join_result_for_another_channel_dropped",
                     CHANNEL,
                     []
                     {
                         // 500002 differs from the pending 500001, so the result is dropped
                         // without a call.
                         JoinChannelResult r;
                         r.set_channelid(500002);
                         r.set_udptoken("udp");
                         r.mutable_joinsubchannelresult()->set_subchannelid(0);
                         *r.mutable_joinsubchannelresult()->mutable_userinfo() = User(100001, "somchai");
                         return Frame(3, r);
                     },
                     {}});
    // This row sets joiningChannel to 0, so a result for 500001 is not pending and is dropped.
    cases.push_back({"join_result_while_no_join_pending_dropped",
                     CHANNEL,
                     []
                     {
                         JoinChannelResult r;
                         r.set_channelid(500001);
                         r.set_udptoken("udp");
                         r.mutable_joinsubchannelresult()->set_subchannelid(0);
                         *r.mutable_joinsubchannelresult()->mutable_userinfo() = User(100001, "somchai");
                         return Frame(3, r);
                     },
                     {},
                     /*joiningChannel=*/0});
    // Join errors 1, 2, 3, 5 and 6 lead to no call. These rows share one name, which the index
    // suffix in the test name keeps distinct.
    for (int error : {1, 2, 3, 5, 6})
        cases.push_back({"join_error_without_manager",
                         CHANNEL,
                         [error]
                         {
                             JoinErrorInfo r;
                             r.set_error(static_cast<JoinErrorInfo::JoinErrorType>(error));
                             r.set_channelid(500001);
                             return Frame(16, r);
                         },
                         {}});
    // DuplicateLogin is the only join error in the table that reaches OnJoinError.
    cases.push_back({"join_error_duplicate_login",
                     CHANNEL,
                     []
                     {
                         JoinErrorInfo r;
                         r.set_error(JoinErrorInfo::DuplicateLogin);
                         r.set_channelid(500001);
                         return Frame(16, r);
                     },
                     {"OnJoinError"}});

    // Room.
    cases.push_back({"user_list_of_the_current_channel",
                     CHANNEL,
                     []
                     {
                         // The row sets both joining and current channel to 500001, so the list is
                         // passed on with the users in the order sent.
                         ChannelUserList r;
                         r.set_channelid(500001);
                         r.set_subchannelid(0);
                         *r.add_users() = User(900001, "v1");
                         *r.add_users() = User(900002, "v2");
                         return Frame(4, r);
                     },
                     {"OnChannelUserList 500001 0 [900001,900002]"},
                     500001,
                     500001});
    // A list with no users is still passed on and recorded as [].
    cases.push_back({"empty_user_list",
                     CHANNEL,
                     []
                     {
                         ChannelUserList r;
                         r.set_channelid(500001);
                         r.set_subchannelid(0);
                         return Frame(4, r);
                     },
                     {"OnChannelUserList 500001 0 []"},
                     500001,
                     500001});
    // currentChannel 500001 makes IsCurrentChannel false for 500002, so the list is dropped.
    cases.push_back({"user_list_of_another_channel",
                     CHANNEL,
                     []
                     {
                         ChannelUserList r;
                         r.set_channelid(500002);
                         r.set_subchannelid(0);
                         *r.add_users() = User(900001, "v1");
                         return Frame(4, r);
                     },
                     {},
                     500001,
                     500001});
    // The default currentChannel 0 counts every channel as current, so the join is passed on with
    // the user's id and name.
    cases.push_back({"user_join",
                     CHANNEL,
                     []
                     {
                         UserJoinChannel r;
                         r.set_channelid(500001);
                         r.set_subchannelid(0);
                         *r.mutable_userinfo() = User(900003, "viewer3");
                         return Frame(2, r);
                     },
                     {"OnUserJoin 500001 0 900003 viewer3"}});
    cases.push_back({"user_leave",
                     CHANNEL,
                     []
                     {
                         LeaveChannelResult r;
                         r.set_channelid(500001);
                         r.set_subchannelid(0);
                         r.set_userid(900003);
                         return Frame(1, r);
                     },
                     {"OnUserLeave 500001 0 900003"}});
    // A new chat line records no-sender: the wrapper holds no sender object when the target is
    // called.
    cases.push_back({"chat_line_without_sender_yet",
                     CHANNEL,
                     []
                     {
                         RecvPublicChat r;
                         r.set_subchannelid(0);
                         r.set_userid(900001);
                         r.set_message("hello");
                         return Frame(48, r);
                     },
                     {"OnPublicChat 900001 no-sender hello"}});
    // Without subchannelid, the chat frame leads to no call.
    cases.push_back({"chat_line_missing_required_field",
                     CHANNEL,
                     []
                     {
                         RecvPublicChat r;
                         r.set_userid(900001);
                         return Frame(48, r);
                     },
                     {}});
    // The own id 100001 appears twice, yet only one OnJoinMicQueue is recorded, with the queue's
    // sub-channel.
    cases.push_back({"mic_queue_listing_me_twice",
                     CHANNEL,
                     []
                     {
                         JoinMicQueue r;
                         r.set_subchannelid(0);
                         r.add_userid(900001);
                         r.add_userid(100001);
                         r.add_userid(100001);
                         return Frame(64, r);
                     },
                     {"OnJoinMicQueue 0"}});
    // A queue that does not list the own id leads to no call.
    cases.push_back({"mic_queue_without_me",
                     CHANNEL,
                     []
                     {
                         JoinMicQueue r;
                         r.set_subchannelid(0);
                         r.add_userid(900001);
                         return Frame(64, r);
                     },
                     {}});
    // Ids keep the order they were sent in, 100002 before 100001; they are not sorted.
    cases.push_back({"mic_queue_info_in_order",
                     CHANNEL,
                     []
                     {
                         MicQueueInfo r;
                         r.set_subchannelid(0);
                         r.mutable_options();
                         r.set_mictime(0);
                         r.add_userid(100002);
                         r.add_userid(100001);
                         return Frame(66, r);
                     },
                     {"OnMicQueueInfo [100002,100001]"}});
    // Ban type 1 passes on the user and the quoted reason.
    cases.push_back({"force_leave_ban_by_id",
                     CHANNEL,
                     []
                     {
                         ForceLeaveChannel r;
                         r.set_bantype(1);
                         r.set_userid(100001);
                         r.set_reason("spam");
                         return Frame(130, r);
                     },
                     {"OnForceLeaveChannel 100001 'spam'"}});
    // Ban type 2 leads to no call.
    cases.push_back({"force_leave_other_ban_type",
                     CHANNEL,
                     []
                     {
                         ForceLeaveChannel r;
                         r.set_bantype(2);
                         r.set_userid(100001);
                         return Frame(130, r);
                     },
                     {}});
    // An unset reason reaches the target as an empty string, shown as ''.
    cases.push_back({"kick_without_reason",
                     CHANNEL,
                     []
                     {
                         KickUserResult r;
                         r.set_userid(900002);
                         r.set_subchannelid(0);
                         r.set_expireddate(1);
                         return Frame(131, r);
                     },
                     {"OnKickUserResult 900002 0 ''"}});
    cases.push_back({"kick_with_reason",
                     CHANNEL,
                     []
                     {
                         KickUserResult r;
                         r.set_userid(900002);
                         r.set_subchannelid(3);
                         r.set_expireddate(1);
                         r.set_reason("rude");
                         return Frame(131, r);
                     },
                     {"OnKickUserResult 900002 3 'rude'"}});
    // An unban with a user raises the event with that id; an empty result raises nothing.
    cases.push_back({"unban_with_user",
                     CHANNEL,
                     []
                     {
                         UnBanUserResult r;
                         r.set_userid(900004);
                         return Frame(133, r);
                     },
                     {"event UnBanId 900004"}});
    cases.push_back({"unban_without_user", CHANNEL, [] { return Frame(133, UnBanUserResult()); }, {}});
    // Result 1 is expected as success (1) and 2 as failure (0), hence result == 1 in the expected
    // line.
    for (int result : {1, 2})
        cases.push_back({"ban_by_id",
                         CHANNEL,
                         [result]
                         {
                             BanUserResult r;
                             r.set_userid(900005);
                             r.set_bantype(1);
                             r.set_result(static_cast<BanUserResult::BanUserResultType>(result));
                             return Frame(142, r);
                         },
                         {"event BanUserResult 900005 " + std::to_string(result == 1)}});
    // As with forced leaves, a ban type other than 1 leads to nothing.
    cases.push_back({"ban_of_another_type",
                     CHANNEL,
                     []
                     {
                         BanUserResult r;
                         r.set_userid(900005);
                         r.set_bantype(2);
                         r.set_result(BanUserResult::SUCCESS);
                         return Frame(142, r);
                     },
                     {}});
    // The list order checks that the target gets the banned list before the window event is
    // raised.
    cases.push_back({"banned_list_manager_then_event",
                     CHANNEL,
                     []
                     {
                         BannedUserList r;
                         for (int id : {900006, 900007})
                         {
                             auto* b = r.add_bannedusers();
                             b->set_userid(id);
                             b->set_expirydate(0);
                             b->set_adminid(100001);
                         }
                         return Frame(147, r);
                     },
                     {"OnBannedUserList 2", "event BannedUserList"}});
    // approved true prints as 1, followed by the request id 3.
    cases.push_back({"permission",
                     CHANNEL,
                     []
                     {
                         RequestVideoBroadcastPermissionResponse r;
                         r.set_requestid(3);
                         r.set_approved(true);
                         return Frame(160, r);
                     },
                     {"OnVideoCastPermission 1 3"}});
    // Only the sender id and new gift id are recorded; recipient and quantity are not part of the
    // line.
    cases.push_back({"gift",
                     CHANNEL,
                     []
                     {
                         SendGiftResponse r;
                         r.set_fromuser(900001);
                         r.set_touser(100001);
                         r.set_newgiftid(7);
                         r.set_quantity(3);
                         return Frame(193, r);
                     },
                     {"OnSendGift 900001 7 no-sender"}});
    cases.push_back({"gift_banner",
                     CHANNEL,
                     []
                     {
                         GiftBannerNotifyReply r;
                         r.set_fromname("a");
                         r.set_toname("b");
                         r.set_giftid(12);
                         r.set_amount(1);
                         r.set_channelid(500001);
                         r.set_subchannelid(0);
                         r.set_channelname("c");
                         return Frame(196, r);
                     },
                     {"event GiftBanner 12"}});
    // The unset res and notifyusernum arrive as 0 in the event.
    cases.push_back({"follow_notify_with_only_user",
                     CHANNEL,
                     []
                     {
                         FollowUserNotifyResponse r;
                         r.set_userid(100001);
                         return Frame(197, r);
                     },
                     {"event UserFollow 100001 0 0"}});
    cases.push_back({"follow_notify_full",
                     CHANNEL,
                     []
                     {
                         FollowUserNotifyResponse r;
                         r.set_userid(100001);
                         r.set_res(1);
                         r.set_notifyusernum(57);
                         return Frame(197, r);
                     },
                     {"event UserFollow 100001 1 57"}});
    // The mission travels as serialized bytes inside a string field. Current index 2 with a next
    // mission present gives "2 1".
    cases.push_back({"singer_mission",
                     CHANNEL,
                     []
                     {
                         P::Common::Mission mission;
                         mission.mutable_daily_missions()->mutable_current()->set_index(2);
                         mission.mutable_daily_missions()->mutable_next()->set_index(3);
                         ChannelPushSingerInfo r;
                         r.set_userid(100001);
                         r.set_mission(mission.SerializePartialAsString());
                         return Frame(200, r);
                     },
                     {"UpdatePushedMission 100001 2 1"}});
    // The expected line shows that the part read before the broken field is still applied: index
    // 2, with no next mission.
    cases.push_back({"singer_mission_cut_short_applies_what_was_read",
                     CHANNEL,
                     []
                     {
                         P::Common::Mission mission;
                         mission.mutable_daily_missions()->mutable_current()->set_index(2);
                         ChannelPushSingerInfo r;
                         r.set_userid(100001);
                         // A second field whose length runs past the end.
                         r.set_mission(mission.SerializePartialAsString() + std::string("\x0a\x09", 2));
                         return Frame(200, r);
                     },
                     {"UpdatePushedMission 100001 2 0"}});
    // Without a mission field, nothing is recorded.
    cases.push_back({"singer_push_without_mission",
                     CHANNEL,
                     []
                     {
                         ChannelPushSingerInfo r;
                         r.set_userid(100001);
                         return Frame(200, r);
                     },
                     {}});
    return cases;
}

// Each test name joins the case name and its index, so repeated names such as ban_by_id stay
// distinct.
INSTANTIATE_TEST_SUITE_P(Frames, ProcessorTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name) + "_" + std::to_string(info.index); });

// The follower-notification wait, with the clock set by the test.
struct WaitCase
{
    // The clock in seconds, passed to GetRemainMinutes in place of the current time.
    int64_t now;
    // Whether lastnotifytime is set; the rows without it expect allowed with 0 minutes.
    bool hasLast;
    uint32_t last;
    // Whether notifyinterval is set; the rows without it also expect allowed with 0 minutes.
    bool hasInterval;
    uint32_t interval;
    // The expected outputs: whether notifying is allowed now, and otherwise the minutes left.
    bool allowed;
    uint32_t minutes;
};

TEST(FollowerNotifyWait, RemainingMinutesFromTheLastNotification)
{
    const int64_t now = 1765700000;
    // Minutes are the remaining seconds rounded up. A last time of now-60 with interval 3600
    // leaves 3540 s, which is 59 minutes. A last time of now-3599 leaves 1 s, reported as 1
    // minute. In the last row, 0xFFFFFF00 + 0x200 is computed without wrapping, leaving 512 s,
    // which rounds up to 9 minutes.
    const WaitCase cases[] = {
        {now, true, uint32_t(now - 60), true, 3600, false, 59},
        {now, true, uint32_t(now - 60), true, 30, true, 0},
        {now, true, uint32_t(now - 60), false, 0, true, 0},
        {now, false, 0, true, 3600, true, 0},
        {now, true, uint32_t(now - 3599), true, 3600, false, 1},
        {now, true, uint32_t(now - 3600), true, 3600, true, 0},
        {now, true, uint32_t(now), true, 3600, false, 60},
        // A last notification later than this clock counts as allowed.
        {now, true, uint32_t(now + 600), true, 3600, true, 0},
        // The sum passes 32 bits: no wrap-around.
        {0xFFFFFF00ll, true, 0xFFFFFF00u, true, 0x200, false, 9},
    };
    for (const WaitCase& c : cases)
    {
        ZVLChn::S2C::FollowUserNotifyInfoResponse r;
        r.set_userid(1);
        r.set_followernum(1);
        if (c.hasLast)
            r.set_lastnotifytime(c.last);
        if (c.hasInterval)
            r.set_notifyinterval(c.interval);
        // The outputs start opposite to the expectation and at the sentinel 12345, so a call that
        // leaves them untouched fails.
        bool allowed = !c.allowed;
        uint32_t minutes = 12345;
        ProcessorNS::CUserFollowInfoProcessor::GetRemainMinutes(r, c.now, allowed, minutes);
        // The message shows last+interval and the clock, which tells which row failed.
        EXPECT_EQ(c.allowed, allowed) << c.last << "+" << c.interval << " at " << c.now;
        EXPECT_EQ(c.minutes, minutes) << c.last << "+" << c.interval << " at " << c.now;
    }
}

TEST_F(ProcessorTest, FollowerNotifyInfoRaisesTheWaitAtTheInjectedNow)
{
    const int64_t now = 1765700000;
    // The processor reads the time through this clock, so the result does not depend on when the
    // test runs.
    ProcessorNS::CUserFollowInfoProcessor::SetClock([now] { return now; });
    ZVLChn::S2C::FollowUserNotifyInfoResponse r;
    r.set_userid(100001);
    r.set_followernum(57);
    // 120 s after the last notification, 3480 s of the 3600 s interval remain, which is 58
    // minutes, and notifying is not allowed.
    r.set_lastnotifytime(static_cast<uint32_t>(now - 120));
    r.set_notifyinterval(3600);
    Deliver(CHANNEL, Frame(198, r));
    // The same message is reused with only the time changed. At 4000 s the interval is over, so
    // the event is allowed with 0 minutes.
    r.set_lastnotifytime(static_cast<uint32_t>(now - 4000));
    Deliver(CHANNEL, Frame(198, r));
    EXPECT_EQ((Lines{"event FollowerNotifyTimeout 0 58", "event FollowerNotifyTimeout 1 0"}),
              m_targets.calls);
}

// Checks that queued frames of one command are neither merged nor made to share one message
// object.
TEST_F(ProcessorTest, FramesOfOneCommandRunInArrivalOrderEachWithItsOwnMessage)
{
    ZVLChn::S2C::LeaveChannelResult r;
    r.set_channelid(500001);
    r.set_subchannelid(0);
    std::string both;
    for (int id : {900001, 900002, 900003})
    {
        r.set_userid(id);
        both += Frame(1, r);
    }
    // Three frames handed over one after the other, before the GUI thread runs.
    for (size_t at = 0; at < both.size();)
    {
        // Only the low length byte is read, which is enough because each frame is shorter than 256
        // bytes. The length counts the command and body, so adding 4 for the length field gives
        // the whole frame.
        const size_t size = 4 + static_cast<unsigned char>(both[at]);
        NetNS::CZVChannelPacketRouter::Instance()->OnReceivePacket(nullptr, both.data() + at,
                                                                   static_cast<int>(size));
        at += size;
    }
    // Used here only for its wait, since all three frames are already handed over. The exact
    // expected list shows that the empty hand-over added no line.
    Deliver(CHANNEL, std::string());
    // Each line has its own user id, so every frame was handled with its own parsed message.
    EXPECT_EQ(
        (Lines{"OnUserLeave 500001 0 900001", "OnUserLeave 500001 0 900002", "OnUserLeave 500001 0 900003"}),
        m_targets.calls);
}

TEST_F(ProcessorTest, FailuresAndDroppedResultsAreLogged)
{
    // The log goes to a file in a temporary directory so its text can be searched afterwards.
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "/program.log";
    CLogger::Instance().SetOutput(path, 0, 1);
    Deliver(CHANNEL, Failure(2));
    // A reason shorter than 4 bytes is logged but leads to no call.
    Deliver(CHANNEL, RawFrame(236, std::string("\x01\x00", 2)));
    ZVLChn::S2C::JoinChannelResult r;
    r.set_channelid(500002);
    r.set_udptoken("udp");
    r.mutable_joinsubchannelresult()->set_subchannelid(0);
    *r.mutable_joinsubchannelresult()->mutable_userinfo() = User(100001, "somchai");
    Deliver(CHANNEL, Frame(3, r));
    // A chat body that fails to parse is logged with the message type's full name.
    Deliver(CHANNEL, RawFrame(48, "\x08"));
    // Output is moved off the file before the file is read.
    CLogger::Instance().SetOutput(std::string(), LOG_LEVEL_DISPLAY, 0);
    const std::string log = testsupport::ReadFileBytes(path);
    // Each text is searched for anywhere in the log, so the order of the lines and any extra lines
    // do not matter.
    for (const char* line : {"Error Disconnected. ErrorCode=2", "Connect to server Error!", "Can not happen.",
                             "Join channel result does not match joining request!",
                             "Data Format Error:ZVLChn.S2C.RecvPublicChat"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    // Of the four frames, only the failure with code 2 reaches a target.
    EXPECT_EQ(Lines{"OnChannelDisconnected 2"}, m_targets.calls);
}

TEST(ProcessorRegistration, EveryCommandOfBothConnectionsHasItsProcessorOnce)
{
    ProcessorNS::RegisterProcessors();
    ProcessorNS::RegisterProcessors();  // a second call changes nothing and does not throw
    // Every reply command of the auth connection, including the connect and failure commands 235
    // and 236, must have a processor.
    for (int command : {9, 30, 31, 85, 87, 235, 236})
        EXPECT_NE(nullptr,
                  NetNS::CZVPacketRouter::Instance()->GetProcessor(static_cast<unsigned char>(command)))
            << command;
    // The channel router has its own table, so 235 and 236 are checked again here.
    for (int command :
         {1, 2, 3, 4, 16, 48, 64, 66, 130, 131, 133, 142, 147, 160, 193, 196, 197, 198, 200, 235, 236})
        EXPECT_NE(nullptr, NetNS::CZVChannelPacketRouter::Instance()->GetProcessor(
                               static_cast<unsigned char>(command)))
            << command;
    // Request commands of the channel connection that no reply shares.
    for (int command : {141, 148})
        EXPECT_EQ(nullptr, NetNS::CZVChannelPacketRouter::Instance()->GetProcessor(
                               static_cast<unsigned char>(command)))
            << command;
}
}  // namespace
