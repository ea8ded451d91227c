// The channel manager's decisions, with the program's objects it calls
// replaced by a recorder: session flows, the go-live steps, losses of the
// channel connection and of the stream, and the room side (online users, chat,
// gifts, singer, kicks).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZVLAuthS2CProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "channel/ChannelRecorder.h"
#include "route/RouteTestSupport.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/BannedUserWrapper.h"
#include "src/logic/data/ChannelInfoWrapper.h"

namespace
{
using ManagerNS::CChannelManager;
using ManagerNS::ChannelManagerLinks;

const int kOwnId = 100001;
const int kOwnChannel = 600001;

// What the manager asked of the rest of the program, one text per call.
struct Links
{
    // Each lambda from Make appends one text here. Take empties the list, so each expectation sees
    // only the calls made since the previous Take.
    std::vector<std::string> calls;
    // Tasks the manager hands to postToGui wait here until RunPosted, so a test can check that
    // nothing happened on the posting thread before the GUI queue runs.
    std::deque<std::function<void()>> posted;
    bool connectOk = true;
    // Mirrors the connection's stopped-by-user flag, which stoppedByUser reports. A connect clears
    // it, and a stop by the user or a leave with kLeaveCode sets it. Tests reset it by hand after
    // sessions they end.
    bool stopped = false;
    // False makes reconnectToHost fail, which the loss cases expect to end the session with a
    // leave.
    bool reconnectOk = true;
    // False makes getStreamingUrl fail and leaves its out-parameters untouched.
    bool urlOk = true;
    bool streamingRun = false;  // the driver's answer: it still has an engine run
    // Returned for any gift id. The gift cases expect addgold of this value times the quantity,
    // for example 5 × 3 = 15.
    int goldGain = 5;
    std::string server = "rtmp://127.0.0.1:19350/live/";
    std::string key = "k1";

    // Every lambda captures this, so they rely on the fixture's Links object. SetUp installs a
    // fresh set on the shared manager before any test calls it.
    ChannelManagerLinks Make()
    {
        ChannelManagerLinks l;
        l.connectToHost = [this](const std::string& ip, unsigned short port)
        {
            calls.push_back("connect " + ip + ":" + std::to_string(port));
            stopped = false;  // as the connection does: a new session
            return connectOk;
        };
        // The wide nickname is recorded only by its length. The password is shown in brackets, or
        // as null, and the cookie as its value, or none. A fresh own join reads "join 600001 ct1
        // nick=0 pw=[] sub=0 cookie=none".
        l.joinChannel = [this](int channelId, const std::string& token, const std::wstring& nickname,
                               const char* password, int sub, const unsigned* cookie)
        {
            calls.push_back("join " + std::to_string(channelId) + " " + token + " nick=" +
                            std::to_string(nickname.size()) + " pw=" + (password ? "[" + std::string(password) + "]" : "null") +
                            " sub=" + std::to_string(sub) + " cookie=" + (cookie ? std::to_string(*cookie) : "none"));
        };
        // Records the request id, the stream address and the size from getResolution. The go-live
        // test reads the id back out of this text.
        l.requestPermission = [this](int id, const std::string& url, int w, int h)
        {
            calls.push_back("permission " + std::to_string(id) + " " + url + " " + std::to_string(w) + "x" +
                            std::to_string(h));
        };
        l.leaveChannel = [this](int code)
        {
            calls.push_back("leave " + std::to_string(code));
            // As the connection does: the own channel's leave ends the session.
            stopped = stopped || code == CChannelManager::kLeaveCode;
        };
        // Only a stop by the user marks the session as stopped. A stop for another reason keeps
        // whatever value the flag had before.
        l.stopConnection = [this](bool byUser)
        {
            calls.push_back(std::string("stop ") + (byUser ? "user" : "other"));
            stopped = stopped || byUser;
        };
        l.reconnectToHost = [this]
        {
            calls.push_back("reconnect");
            return reconnectOk;
        };
        l.stoppedByUser = [this] { return stopped; };
        l.reqCreateRoom = [this](const std::string& title) { calls.push_back("createroom " + title); };
        l.reqGetChannels = [this](int type) { calls.push_back("getchannels " + std::to_string(type)); };
        // Always records "geturl", so the calls show a failed fetch too. Only on success does it
        // fill in the server and key.
        l.getStreamingUrl = [this](std::string& s, std::string& k)
        {
            calls.push_back("geturl");
            if (!urlOk)
                return false;
            s = server;
            k = key;
            return true;
        };
        // A fixed size, which is why every permission text ends in 640x480.
        l.getResolution = [](int* w, int* h)
        {
            *w = 640;
            *h = 480;
        };
        // Never fails, so the tests only follow the path where the engine starts.
        l.startStreaming = [this]
        {
            calls.push_back("startstreaming");
            return true;
        };
        // An unforced stop leaves a trailing space, "stopstreaming ", and the expectations spell
        // it that way.
        l.stopStreaming = [this](bool force) { calls.push_back(std::string("stopstreaming ") + (force ? "force" : "")); };
        l.hasStreamingRun = [this] { return streamingRun; };
        l.updateStreamAddress = [this] { calls.push_back("updateaddress"); };
        l.ownUserId = [] { return kOwnId; };
        // The token every join text carries as "ct1".
        l.pimselToken = [] { return std::string("ct1"); };
        l.addGold = [this](int gold) { calls.push_back("addgold " + std::to_string(gold)); };
        l.goldGain = [this](int) { return goldGain; };
        l.logout = [this] { calls.push_back("logout"); };
        l.changeSinger = [this](int id) { calls.push_back("changesinger " + std::to_string(id)); };
        // Queues the task instead of running it, so work posted from another thread stays pending
        // until RunPosted.
        l.postToGui = [this](std::function<void()> task) { posted.push_back(std::move(task)); };
        return l;
    }

    // Runs the tasks in the order they were posted. A task posted while the loop runs is also
    // executed, because the loop checks for an empty queue each time round.
    void RunPosted()
    {
        while (!posted.empty())
        {
            auto task = std::move(posted.front());
            posted.pop_front();
            task();
        }
    }
    // The swap hands back the recorded calls and leaves calls empty for the next step.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

// Builds a channel entry. Its JSON data holds a live address that ends in the channel id; the
// viewer test expects the player to start with it, and the log test expects the id to be masked.
// The port is unsigned, so a value such as 70000, above the 65535 an unsigned short holds, can be
// passed.
ZVLAuth::S2C::ChannelsReply_ChannelInfo Channel(int id, int sub, const std::string& ip = "127.0.0.1",
                                                unsigned port = 19300)
{
    ZVLAuth::S2C::ChannelsReply_ChannelInfo info;
    info.set_channelid(static_cast<unsigned>(id));
    info.set_type(0);
    info.set_tcpip(ip);
    info.set_tcpport(port);
    info.set_subchannelid(static_cast<unsigned>(sub));
    info.set_tencentdata(R"({"kestova_url":"rtmp://127.0.0.1/live/)" + std::to_string(id) + "\"}");
    return info;
}

// Builds a list reply with the given type and the entries in the given order. The order test
// checks that the manager keeps this order.
ZVLAuth::S2C::ChannelsReply Reply(int type, const std::vector<ZVLAuth::S2C::ChannelsReply_ChannelInfo>& channels)
{
    ZVLAuth::S2C::ChannelsReply reply;
    reply.set_type(type);
    for (const auto& c : channels)
        *reply.add_channels() = c;
    return reply;
}

// The spend level is the only field the tests vary. The user-join test expects EnterRoom for level
// 10 but not for level 9.
DataNS::CUserInfoWrapper User(int id, int spendLevel = 1)
{
    ZVLChn::S2C::ChannelUserInfo info;
    info.set_userid(id);
    info.set_name("u" + std::to_string(id));
    info.set_spendlevel(spendLevel);
    return DataNS::CUserInfoWrapper(info);
}

// A public chat in sub-channel 0 from the given sender. The chat test expects it to surface only
// for a sender on the online list.
chatDataWrapperPtr_t Chat(int userId)
{
    ZVLChn::S2C::RecvPublicChat chat;
    chat.set_subchannelid(0);
    chat.set_userid(userId);
    chat.set_message("hi");
    return boost::make_shared<DataNS::CChatDataWrapper>(chat);
}

// The ids are cast to unsigned to fit the protocol fields. Gift id 1 is the case the flower
// expectation covers.
SendGiftWrapperPtr_t Gift(int giftId, unsigned quantity, int from, int to)
{
    ZVLChn::S2C::SendGiftResponse gift;
    gift.set_newgiftid(static_cast<unsigned>(giftId));
    gift.set_quantity(quantity);
    gift.set_fromuser(static_cast<unsigned>(from));
    gift.set_touser(static_cast<unsigned>(to));
    return boost::make_shared<DataNS::CSendGiftWrapper>(gift);
}

class ChannelManagerTest : public ::testing::Test
{
protected:
    // The manager is a process-wide instance, so state left by an earlier test would carry over.
    // SetUp leaves any session, empties both lists and sets the singer to -1 before each test.
    void SetUp() override
    {
        m = CChannelManager::Instance();
        m->SetLinks(links.Make());
        // Back to a fresh session: nothing joined, no lists, singer unknown.
        m->LeaveChannel(false);
        // Empty replies clear both lists, so the append test starts from zero entries.
        m->UpdateChannelList(Reply(512, {}));
        m->UpdateMyChannel(Reply(4, {}));
        // A queue headed by -1 sets the singer to an id no test uses, so any test's first real
        // queue counts as a change.
        m->OnMicQueueInfo({-1});
        // Runs the mission change posted by the singer reset; Take then discards its "changesinger
        // -1".
        links.RunPosted();
        links.Take();
        // The leave above may have set the flag through its leave code, and several paths check it
        // later.
        links.stopped = false;
        events.Take();
    }

    // The own channel joined: list, start, connected, join result.
    void JoinOwnChannel()
    {
        // The sub-channel 3 entry comes first on purpose. The join text still shows sub=0, which
        // shows that the manager picks the entry for sub-channel 0.
        m->UpdateMyChannel(Reply(4, {Channel(kOwnChannel, 3), Channel(kOwnChannel, 0)}));
        m->StartStreaming();
        m->OnChannelConnected();
        // An ASSERT in a void helper only returns from the helper. The calling test keeps going
        // and fails on its own checks.
        ASSERT_TRUE(m->IsJoiningChannel(kOwnChannel));
        // The join result carries cookie 77, which the rejoin test expects to see again after a
        // loss.
        m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)), kOwnChannel, 0, "udp", 77);
        links.Take();
        events.Take();
    }

    // A viewer join of another channel, which counts as connected at once.
    void JoinOtherChannel(int channelId)
    {
        // Nothing is sent at this point. The join goes out only on the "connected" that follows.
        m->JoinChannel_0(std::make_shared<DataNS::CChannelInfoWrapper>(Channel(channelId, 0)));
        m->OnChannelConnected();
        m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)), channelId, 0, "udp", 9);
        links.Take();
        events.Take();
    }

    void AddUsers(const std::vector<int>& ids)
    {
        UserInfoWrapperPtrList_t users;
        for (int id : ids)
            users.push_back(std::make_shared<DataNS::CUserInfoWrapper>(User(id)));
        // Sent with the manager's current channel and sub-channel, because a user list for any
        // other pair is ignored.
        m->OnChannelUserList(m->GetChannelId(), m->GetSubChannelId(), users);
        events.Take();
    }

    Links links;
    channeltest::EventLog events;
    CChannelManager* m = nullptr;
};

using V = std::vector<std::string>;

TEST_F(ChannelManagerTest, GoLiveOfTheOwnChannelStepByStep)
{
    m->UpdateMyChannel(Reply(4, {Channel(kOwnChannel, 3), Channel(kOwnChannel, 0)}));
    m->StartStreaming();
    // Starting the broadcast only dials the own channel's server. The join waits for the
    // connection.
    EXPECT_EQ(links.Take(), V({"connect 127.0.0.1:19300"}));

    m->OnChannelConnected();
    // nick=0 is the nickname's length, and pw=[] shows that a password string was passed.
    EXPECT_EQ(links.Take(), V({"join 600001 ct1 nick=0 pw=[] sub=0 cookie=none"}));
    EXPECT_TRUE(m->IsJoiningChannel(kOwnChannel));
    EXPECT_FALSE(m->IsJoiningChannel(kOwnChannel + 1));

    m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)), kOwnChannel, 0, "udp", 77);
    EXPECT_EQ(events.Take(), V({"JoinChannel"}));  // the own channel waits for the microphone
    EXPECT_TRUE(m->IsInMyChannel());
    EXPECT_TRUE(m->IsInChannel());
    EXPECT_FALSE(m->IsJoiningChannel(kOwnChannel));  // a second result is dropped

    m->OnJoinMicQueue(5);  // another sub-channel
    EXPECT_TRUE(links.Take().empty());
    // Only a queue position in sub-channel 0 asks for the stream address and then the broadcast
    // permission.
    m->OnJoinMicQueue(0);
    V calls = links.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "geturl");
    const std::string prefix = "permission ";
    ASSERT_EQ(calls[1].compare(0, prefix.size(), prefix), 0);
    // The request id is not fixed, so it is read back from the text. A second request must use the
    // next id.
    const int firstId = std::stoi(calls[1].substr(prefix.size()));
    EXPECT_EQ(calls[1], prefix + std::to_string(firstId) + " rtmp://127.0.0.1:19350/live/k1 640x480");
    m->OnJoinMicQueue(0);
    calls = links.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], prefix + std::to_string(firstId + 1) + " rtmp://127.0.0.1:19350/live/k1 640x480");

    // A refusal, and answers for any request but the latest, start nothing.
    m->OnVideoCastPermission(false, firstId);
    EXPECT_TRUE(events.Take().empty());
    EXPECT_TRUE(links.Take().empty());
    // Granting the latest request raises the connecting events and starts the engine once.
    m->OnVideoCastPermission(true, firstId + 1);
    EXPECT_EQ(events.Take(), V({"ZVStreamConnecting", "ChannelConnected"}));
    EXPECT_EQ(links.Take(), V({"startstreaming"}));

    // The engine's thread reports the stream: nothing happens there...
    std::thread engine([this] { m->PostStreamConnected(); });
    engine.join();
    EXPECT_TRUE(events.Take().empty());
    EXPECT_FALSE(m->IsConnected());
    // ...the step runs on the GUI queue, and the missions follow the singer.
    links.RunPosted();
    EXPECT_EQ(events.Take(), V({"MessageBoxClose", "ZVStreamConnected", "ChangeUIPage(1)"}));
    // The connected step makes the own user the singer, which posts the mission change.
    EXPECT_EQ(links.Take(), V({"changesinger 100001"}));
    EXPECT_TRUE(m->IsConnected());
    EXPECT_EQ(m->GetSingerId(), kOwnId);

    m->LeaveChannel(false);
    // Leaving the own channel stops the engine unforced and then sends the leave with kLeaveCode.
    EXPECT_EQ(links.Take(), V({"stopstreaming ", "leave 10001"}));
    EXPECT_EQ(events.Take(), V({"SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}));
    EXPECT_FALSE(m->IsInChannel());
    EXPECT_FALSE(m->IsInMyChannel());
    // After a leave the channel id goes back to 0 and the sub-channel to -1.
    EXPECT_EQ(m->GetChannelId(), 0);
    EXPECT_EQ(m->GetSubChannelId(), -1);
}

TEST_F(ChannelManagerTest, WithoutAnOwnChannelOfSubChannelZeroARoomIsCreated)
{
    // An empty list, and a list without a sub-channel 0 entry, must both lead to a room request.
    const std::vector<std::vector<ZVLAuth::S2C::ChannelsReply_ChannelInfo>> lists = {
        {},
        {Channel(kOwnChannel, 2), Channel(kOwnChannel, 7)},
    };
    for (const auto& list : lists)
    {
        m->UpdateMyChannel(Reply(4, list));
        m->StartStreaming();
        EXPECT_EQ(links.Take(), V({"createroom kestovapc test"}));
        // A result of 0 makes the manager request the own list again, using the type its list
        // replies carry.
        m->OnCreateMobileRoom(0, kOwnChannel);
        EXPECT_EQ(links.Take(), V({"getchannels 4"}));
    }
}

// UpdateChannelList raises an event and UpdateMyChannel raises none. GetChannelList appends to the
// vector it is given, so two calls give 3 + 3 = 6 entries in reply order.
TEST_F(ChannelManagerTest, ListsKeepTheReplyOrderAndAppend)
{
    m->UpdateChannelList(Reply(512, {Channel(500003, 0), Channel(500001, 0), Channel(500002, 0)}));
    EXPECT_EQ(events.Take(), V({"UpdateChannelList"}));
    m->UpdateMyChannel(Reply(4, {Channel(7, 0), Channel(3, 0)}));
    EXPECT_TRUE(events.Take().empty());
    std::vector<channelInfoWrapperPtr_t> out;
    m->GetChannelList(out);
    m->GetChannelList(out);
    ASSERT_EQ(out.size(), 6u);
    const int expected[] = {500003, 500001, 500002, 500003, 500001, 500002};
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i]->GetChannelId(), expected[i]) << i;
    std::vector<channelInfoWrapperPtr_t> mine;
    m->GetMyChannelList(mine);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0]->GetChannelId(), 7);
    EXPECT_EQ(mine[1]->GetChannelId(), 3);
    m->RequestChannelList();
    EXPECT_EQ(links.Take(), V({"getchannels 512"}));
}

// Both cases end with the connection stopped by the user and the join abandoned. Port 70000 does
// not fit the port type, so nothing is dialled.
TEST_F(ChannelManagerTest, AChannelAddressThatCannotBeDialledEndsTheJoin)
{
    struct Case
    {
        const char* name;
        unsigned port;
        bool connectOk;
        V calls;
    };
    // In the refused case the connect is attempted and fails. In the out-of-range case the manager
    // stops without dialling at all.
    const Case cases[] = {
        {"refused by the connection", 19300, false, {"connect 127.0.0.1:19300", "stop user"}},
        {"port out of range", 70000, true, {"stop user"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        links.connectOk = c.connectOk;
        m->UpdateMyChannel(Reply(4, {Channel(kOwnChannel, 0, "127.0.0.1", c.port)}));
        m->StartStreaming();
        EXPECT_EQ(links.Take(), c.calls);
        EXPECT_EQ(events.Take(),
                  V({"SystemMessage(can't connect to channel server)", "SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}));
        // Nothing is joined when a stray "connected" arrives.
        m->OnChannelConnected();
        EXPECT_EQ(links.Take(), V());
        EXPECT_FALSE(m->IsJoiningChannel(kOwnChannel));
    }
}

// A viewer join goes straight to the channel page and starts the player with the address from the
// channel entry.
TEST_F(ChannelManagerTest, ViewerJoinStartsThePlayer)
{
    m->JoinChannel_0(std::make_shared<DataNS::CChannelInfoWrapper>(Channel(500002, 0)));
    m->OnChannelConnected();
    m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)), 500002, 0, "udp", 9);
    EXPECT_EQ(events.Take(), V({"JoinChannel", "ChangeUIPage(1)", "ChannelConnected",
                                "PlayerStart(rtmp://127.0.0.1/live/500002)"}));
    EXPECT_TRUE(m->IsConnected());
    EXPECT_FALSE(m->IsInMyChannel());
    links.Take();
    m->LeaveChannel(false);  // not the own channel: only the connection closes
    // Only the connection is stopped: there is no leave code and no engine stop, because the
    // driver reports no run.
    EXPECT_EQ(links.Take(), V({"stop user"}));
}

// A join result counts only while a join is pending. Here none was sent because "connected" never
// came.
TEST_F(ChannelManagerTest, JoinResultWithoutAPendingJoinIsDropped)
{
    m->JoinChannel_0(std::make_shared<DataNS::CChannelInfoWrapper>(Channel(500002, 0)));
    // No "connected" yet: no join was sent.
    EXPECT_FALSE(m->IsJoiningChannel(500002));
    m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)), 500002, 0, "udp", 9);
    EXPECT_TRUE(events.Take().empty());
    EXPECT_FALSE(m->IsInChannel());
}

// The stream-connected step is checked both with no session at all and after a forced leave, when
// a late answer may still arrive.
TEST_F(ChannelManagerTest, PermissionAndStreamConnectedOutsideTheOwnSessionAreIgnored)
{
    // Before any join, and after leaving the own channel.
    m->PostStreamConnected();
    links.RunPosted();
    EXPECT_TRUE(events.Take().empty());
    JoinOwnChannel();
    m->LeaveChannel(true);
    // A forced leave stops the engine with force, before the usual leave code.
    EXPECT_EQ(links.Take(), V({"stopstreaming force", "leave 10001"}));
    events.Take();
    // A permission answer still on its way starts nothing either.
    m->OnVideoCastPermission(true, 0);
    m->PostStreamConnected();
    links.RunPosted();
    EXPECT_TRUE(events.Take().empty());
    EXPECT_TRUE(links.Take().empty());
    EXPECT_FALSE(m->IsConnected());
}

// When the address cannot be fetched, no permission is asked and only ZVStreamError is raised.
TEST_F(ChannelManagerTest, NoStreamAddressBeforeThePermission)
{
    JoinOwnChannel();
    links.urlOk = false;
    m->OnJoinMicQueue(0);
    EXPECT_EQ(links.Take(), V({"geturl"}));
    EXPECT_EQ(events.Take(), V({"ZVStreamError"}));
}

// For counts 1 and 4 the stream is retried by fetching the address and updating it. A failed fetch
// ends the session. At count 5 nothing is fetched and the session ends at once.
TEST_F(ChannelManagerTest, StreamReconnects)
{
    struct Case
    {
        int count;
        bool urlOk;
        V calls;
        V events;
    };
    const Case cases[] = {
        {1, true, {"geturl", "updateaddress"}, {"ZVStreamConnecting"}},
        {4, true, {"geturl", "updateaddress"}, {"ZVStreamConnecting"}},
        {2, false, {"geturl", "stopstreaming ", "leave 10001"}, {"ZVStreamConnecting", "SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}},
        {5, true, {"stopstreaming ", "leave 10001"}, {"SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        JoinOwnChannel();
        links.urlOk = c.urlOk;
        m->OnStreamDC(c.count);
        EXPECT_EQ(links.Take(), c.calls);
        EXPECT_EQ(events.Take(), c.events);
        // Each case ends the session and restores the URL flag, so the next JoinOwnChannel starts
        // clean.
        m->LeaveChannel(false);
        links.urlOk = true;
        links.Take();
        events.Take();
    }
}

// The engine posts its reconnects to the GUI thread: one may arrive once the
// broadcaster left, or while watching someone else's channel.
TEST_F(ChannelManagerTest, StreamReconnectOutsideALiveSessionDoesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> before;
    };
    // Each case leaves the manager outside a live own session before the stream losses arrive.
    const Case cases[] = {
        {"never joined", [] {}},
        {"after leaving the own channel",
         [this]
         {
             JoinOwnChannel();
             m->LeaveChannel(false);
         }},
        {"watching another channel", [this] { JoinOtherChannel(kOwnChannel + 1); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.before();
        links.Take();
        events.Take();
        // A retry count and the count that would end a live session must both do nothing here.
        for (int count : {1, 5})
        {
            m->OnStreamDC(count);
            EXPECT_TRUE(links.Take().empty()) << count;
            EXPECT_TRUE(events.Take().empty()) << count;
        }
        m->LeaveChannel(false);
    }
}

TEST_F(ChannelManagerTest, ChannelConnectionLost)
{
    struct Case
    {
        const char* name;
        bool streamUp;  // the own stream connected (the session counts as connected)
        bool stoppedByUser;
        bool reconnectOk;
        V calls;
        V events;
        bool stillInChannel;
    };
    // The cases cover four outcomes. Before the stream is up, a loss ends the session. Once it is
    // up, a loss reconnects. A refused reconnect ends the session. A connection the user closed
    // only shows the message, and the session is no longer in the channel.
    const Case cases[] = {
        {"before the stream", false, false, true, {"stopstreaming ", "leave 10001"},
         {"SystemMessage(can't connect to channel server)", "SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}, false},
        {"connected, reconnect scheduled", true, false, true, {"reconnect"},
         {"SystemMessage(Channel server is disconnected)", "ChannelConnecting"}, true},
        {"connected, reconnect refused", true, false, false, {"reconnect", "stopstreaming ", "leave 10001"},
         {"SystemMessage(Channel server is disconnected)", "SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}, false},
        {"closed by the user", true, true, true, {},
         {"SystemMessage(Channel server is disconnected)"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        JoinOwnChannel();
        if (c.streamUp)
        {
            // Called directly, not posted, so the session counts as connected without running the
            // GUI queue.
            m->OnStreamConnected();
            links.Take();
            events.Take();
        }
        // Makes the connection report that it was closed by the user, which chooses the last
        // case's path.
        links.stopped = c.stoppedByUser;
        links.reconnectOk = c.reconnectOk;
        m->OnChannelDisconnected(2);
        EXPECT_EQ(links.Take(), c.calls);
        EXPECT_EQ(events.Take(), c.events);
        EXPECT_EQ(m->IsInChannel(), c.stillInChannel);
        // Each case ends whatever session remains and restores the link flags for the next case.
        m->LeaveChannel(false);
        links.stopped = false;
        links.reconnectOk = true;
        links.Take();
        events.Take();
    }
}

// Whatever state the session was left in, a leave stops the run the driver
// still has (a go-live's engine making its connection); with none, the driver
// is not asked.
TEST_F(ChannelManagerTest, ALeaveOutsideTheOwnChannelStopsARunTheDriverStillHas)
{
    struct Case
    {
        const char* name;
        std::function<void()> before;  // brings the session where the leave finds it
        std::function<void()> leave;
        bool run;
        V calls;
    };
    // A loss before the stream is up ends the session, which leaves the manager outside the own
    // channel with no leave sent.
    auto resetByALoss = [this]
    {
        JoinOwnChannel();
        m->OnChannelDisconnected(2);
    };
    // The connecting box's time-out is modelled by a forced engine stop.
    auto timeout = [this] { m->ForceStopStreaming(); };
    auto badAddress = [this]
    { m->JoinChannel_0(std::make_shared<DataNS::CChannelInfoWrapper>(Channel(500002, 0, "127.0.0.1", 70000))); };
    auto viewer = [this] { JoinOtherChannel(500002); };
    auto leave = [this] { m->LeaveChannel(false); };
    // With a run reported, each leave first stops the engine, forced for the time-out and unforced
    // otherwise, and then stops the connection. With no run, only the connection stops.
    const Case cases[] = {
        {"the connecting box's time-out after a reset", resetByALoss, timeout, true, {"stopstreaming force", "stop user"}},
        {"the connecting box's time-out after a reset, no run", resetByALoss, timeout, false, {"stop user"}},
        {"an address that cannot be dialled", [] {}, badAddress, true, {"stopstreaming ", "stop user"}},
        {"a viewer's leave", viewer, leave, true, {"stopstreaming ", "stop user"}},
        {"a viewer's leave, no run", viewer, leave, false, {"stop user"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.before();
        // Each case must start outside the own channel, so the leave takes the viewer path ("stop
        // user") and not the leave code.
        ASSERT_FALSE(m->IsInMyChannel());
        links.Take();
        // Set after the setup steps, so only the leave under test sees a run.
        links.streamingRun = c.run;
        c.leave();
        EXPECT_EQ(links.Take(), c.calls);
        EXPECT_FALSE(m->IsInChannel());
        links.streamingRun = false;
        links.stopped = false;
        events.Take();
    }
}

TEST_F(ChannelManagerTest, RejoinAfterALossCarriesTheCookie)
{
    // The own join result carried cookie 77.
    JoinOwnChannel();  // the join result carried cookie 77
    m->OnStreamConnected();
    links.Take();
    m->OnChannelDisconnected(3);
    EXPECT_EQ(links.Take(), V({"reconnect"}));
    // During the reconnect nothing counts as joining until the connection reports that it is up.
    EXPECT_FALSE(m->IsJoiningChannel(kOwnChannel));
    m->OnChannelConnected();
    EXPECT_EQ(links.Take(), V({"join 600001 ct1 nick=0 pw=[] sub=0 cookie=77"}));
    // Cookie 78 is not sent on the next join: a plain connect without a loss carries no cookie.
    m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)), kOwnChannel, 0, "udp", 78);
    // A later plain connect goes without it again.
    m->OnChannelConnected();
    EXPECT_EQ(links.Take(), V({"join 600001 ct1 nick=0 pw=[] sub=0 cookie=none"}));
}

// The session ends while the reconnect after a loss is dialling; its
// "connected" comes afterwards and must join nothing (the page would come back
// as a viewer's with the engine stopped).
TEST_F(ChannelManagerTest, ConnectedAfterALeaveDuringTheReconnectJoinsNothing)
{
    struct Case
    {
        const char* name;
        bool own;
        std::function<void(CChannelManager*)> leave;
    };
    // The first two cases end an own session while the reconnect is dialling; the last ends a
    // viewer session.
    const Case cases[] = {
        {"the user stops", true, [](CChannelManager* c) { c->StopStreaming(); }},
        {"the engine gives up", true,
         [](CChannelManager* c) { c->OnStreamDC(CChannelManager::kMaxStreamReconnects); }},
        {"a viewer leaves", false, [](CChannelManager* c) { c->LeaveChannel(false); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.own)
        {
            JoinOwnChannel();
            m->OnStreamConnected();
        }
        else
        {
            JoinOtherChannel(500001);
        }
        m->OnChannelDisconnected(2);
        // A loss while connected must schedule a reconnect, and that must be the last call before
        // the leave.
        ASSERT_EQ(links.Take().back(), "reconnect");
        c.leave(m);
        links.Take();
        events.Take();
        // The late "connected" of the reconnect must send no join, and the late join result must
        // raise no event.
        m->OnChannelConnected();
        EXPECT_EQ(links.Take(), V());
        m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)),
                           c.own ? kOwnChannel : 500001, 0, "udp", 9);
        EXPECT_EQ(events.Take(), V());
        EXPECT_FALSE(m->IsInChannel());
        links.stopped = false;
    }
}

// A kick or forced leave shows its box first; the box's loop may already run a
// leave (the engine gave up, the user stopped). The session is then over: no
// second leave, whose Close would cut off the leave frame still being written.
TEST_F(ChannelManagerTest, LeaveInsideTheKickBoxIsTheOnlyLeave)
{
    // Both kinds of removal of the own user, with the own user's id, in the joined sub-channel 0.
    const std::function<void(CChannelManager*)> kicks[] = {
        [](CChannelManager* c) { c->OnForceLeaveChannel(kOwnId, "banned"); },
        [](CChannelManager* c) { c->OnKickUserResult(kOwnId, 0, "spam"); },
    };
    for (const auto& kick : kicks)
    {
        JoinOwnChannel();
        // Stands for the kick box: its handler stops the broadcast while the kick is still being
        // handled. The scoped connection also cuts it when the loop iteration ends.
        boost::signals2::scoped_connection box = N::UserKickedNotifyManager().GetSignal().connect(
            [this](const int&, const std::string&) { m->StopStreaming(); });
        kick(m);
        EXPECT_EQ(links.Take(), V({"stopstreaming ", "leave 10001"}));
        // Exactly one page change shows that the leave ran only once.
        EXPECT_EQ(events.Count("ChangeUIPage(0)"), 1u);
        EXPECT_FALSE(m->IsInChannel());
        box.disconnect();
        events.Take();
        links.stopped = false;
    }
}

// The live address of a watched channel is its server plus the stream key.
TEST_F(ChannelManagerTest, ViewerJoinLogsTheLiveAddressWithoutItsKey)
{
    // Captures log lines at info level for the duration of the test.
    routetest::CLogCapture log(LOG_LEVEL_INFO);
    JoinOtherChannel(500002);
    // The key part of the address is masked, and no line may show the channel id after /live/.
    EXPECT_EQ(log.Count("INFO", "room live url=rtmp://127.0.0.1/live/***"), 1u);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("/live/500002"), std::string::npos) << line;
}

TEST_F(ChannelManagerTest, DuplicateLoginStopsAndSignsOut)
{
    JoinOwnChannel();
    // A join error is treated as a sign-in elsewhere. The session ends as usual, and a logout
    // follows the leave.
    m->OnJoinError();
    EXPECT_EQ(events.Take(), V({"UserDuplicateLogin", "SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}));
    EXPECT_EQ(links.Take(), V({"stopstreaming ", "leave 10001", "logout"}));
}

// When the service ends the own session (signed in elsewhere, kicked, put
// out), the engine is stopped before the event whose handler opens the box.
// The box's loop may run late answers of the session: none of them starts the
// engine again, reconnects it or turns the broadcast page live.
TEST_F(ChannelManagerTest, TheServiceEndingTheSessionStopsTheStreamBeforeItsBox)
{
    struct End
    {
        const char* name;
        std::function<void(CChannelManager*)> run;
        V after;  // what follows the box
    };
    // Each end is checked at three stages of going live, with the calls expected after the engine
    // stop.
    const End ends[] = {
        {"signed in elsewhere", [](CChannelManager* c) { c->OnJoinError(); }, V({"leave 10001", "logout"})},
        {"kicked", [](CChannelManager* c) { c->OnKickUserResult(kOwnId, 0, "spam"); }, V({"leave 10001"})},
        {"put out", [](CChannelManager* c) { c->OnForceLeaveChannel(kOwnId, "banned"); }, V({"leave 10001"})},
    };
    enum Stage
    {
        kPermissionAsked,
        kEngineConnecting,
        kLive
    };
    for (const End& end : ends)
        for (Stage stage : {kPermissionAsked, kEngineConnecting, kLive})
        {
            // Indexed by the Stage value, so its order must match the enum.
            static const char* const kStages[] = {"permission asked", "engine connecting", "live"};
            SCOPED_TRACE(std::string(end.name) + ", " + kStages[stage]);
            JoinOwnChannel();
            m->OnJoinMicQueue(0);
            // A permission answer with id 0 stands for the engine starting to connect.
            if (stage >= kEngineConnecting)
                m->OnVideoCastPermission(true, 0);
            if (stage == kLive)
            {
                m->PostStreamConnected();
                links.RunPosted();
            }
            // From the engine-connecting stage on, the driver reports a run, as it would.
            links.streamingRun = stage >= kEngineConnecting;
            links.Take();
            events.Take();

            int boxes = 0;
            V atBox;
            // Runs inside the event handler and copies the calls made so far. It then feeds the
            // late answers of the ended session, none of which may restart, reconnect or go live.
            auto box = [&]
            {
                ++boxes;
                atBox = links.calls;
                links.streamingRun = false;
                // Inside the box's loop: answers still on their way.
                m->OnVideoCastPermission(true, 1);
                m->PostStreamConnected();
                links.RunPosted();
                m->OnStreamDC(1);
                m->OnJoinMicQueue(0);
            };
            // Each end raises only one of these two signals, so the box must open exactly once.
            boost::signals2::scoped_connection duplicate =
                N::UserDuplicateLoginNotifyManager().GetSignal().connect(box);
            boost::signals2::scoped_connection kicked = N::UserKickedNotifyManager().GetSignal().connect(
                [&](const int&, const std::string&) { box(); });
            end.run(m);
            EXPECT_EQ(boxes, 1);
            // The engine must already be stopped, and nothing else sent, when the box opens.
            EXPECT_EQ(atBox, V({"stopstreaming "})) << "the engine still ran while the box was up";
            V all = V({"stopstreaming "});
            all.insert(all.end(), end.after.begin(), end.after.end());
            EXPECT_EQ(links.Take(), all);
            const V raised = events.Take();
            // std::count on strings compares against the C string through operator==.
            for (const char* never : {"ZVStreamConnected", "ZVStreamConnecting", "ChangeUIPage(1)"})
                EXPECT_EQ(std::count(raised.begin(), raised.end(), never), 0) << never;
            EXPECT_FALSE(m->IsInChannel());
            links.stopped = false;

            // The ended mark goes with its session: the next one in the own channel goes live.
            JoinOwnChannel();
            m->OnJoinMicQueue(0);
            const V asked = links.Take();
            // The ended mark must not outlive its session: the next mic queue asks for permission
            // again.
            ASSERT_EQ(asked.size(), 2u) << "no broadcast permission asked in the next session";
            const std::string prefix = "permission ";
            ASSERT_EQ(asked[1].compare(0, prefix.size(), prefix), 0) << asked[1];
            m->OnVideoCastPermission(true, std::stoi(asked[1].substr(prefix.size())));
            EXPECT_EQ(links.Take(), V({"startstreaming"}));
            links.streamingRun = true;
            m->PostStreamConnected();
            links.RunPosted();
            EXPECT_TRUE(m->IsConnected()) << "the next session did not go live";
            EXPECT_EQ(events.Count("ZVStreamConnected"), 1u);
            m->LeaveChannel(false);
            links.streamingRun = false;
            links.Take();
            events.Take();
        }
}

// The singer-mission event is raised during the leave. Its handler leaves again and kicks the own
// user, and none of this may repeat the leave's calls or page change.
TEST_F(ChannelManagerTest, LeaveAskedAgainFromInsideItsOwnHandlerDoesNothingMore)
{
    JoinOwnChannel();
    int inner = 0;
    // A handler that opens a modal box: its loop runs a kick that leaves again.
    boost::signals2::scoped_connection c = N::SingerMissionNotifyManager().GetSignal().connect(
        [&](const NotifyNS::SingerMissionNotifyType&)
        {
            ++inner;
            m->LeaveChannel(false);
            m->OnKickUserResult(kOwnId, 0, "again");
        });
    m->LeaveChannel(false);
    EXPECT_EQ(inner, 1);
    // Only one stop and one leave, although three leaves were requested.
    EXPECT_EQ(links.Take(), V({"stopstreaming ", "leave 10001"}));
    EXPECT_EQ(events.Count("ChangeUIPage(0)"), 1u);
    EXPECT_FALSE(m->IsInChannel());
    // And the next leave is a whole one again.
    c.disconnect();
    events.Take();
    m->LeaveChannel(false);
    EXPECT_EQ(events.Take(), V({"SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}));
}

TEST_F(ChannelManagerTest, OnlineUsersJoinAndLeave)
{
    JoinOtherChannel(500001);
    UserInfoWrapperPtrList_t list = {std::make_shared<DataNS::CUserInfoWrapper>(User(11)),
                                     std::make_shared<DataNS::CUserInfoWrapper>(User(12))};
    // User lists for another sub-channel or another channel are ignored, so the count stays 0.
    m->OnChannelUserList(500001, 4, list);  // another sub-channel
    m->OnChannelUserList(500009, 0, list);  // another channel
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(m->GetOnlineUserCount(), 0u);
    m->OnChannelUserList(500001, 0, list);
    EXPECT_EQ(events.Take(), V({"UpdateUserList(2)"}));

    m->OnUserJoin(500001, 0, User(13, 9));
    m->OnUserJoin(500001, 0, User(14, 10));
    m->OnUserJoin(500001, 0, User(14, 10));  // twice: only logged
    m->OnUserJoin(500001, 1, User(15, 10));  // another sub-channel
    // Only the spend-level-10 user gets EnterRoom. The duplicate and the other sub-channel raise
    // nothing.
    EXPECT_EQ(events.Take(), V({"UserJoin(13)", "UserJoin(14)", "EnterRoom(14)"}));

    m->OnUserLeave(123456, 0, 13);  // the channel id plays no part
    m->OnUserLeave(500001, 0, 13);  // gone already
    m->OnUserLeave(500001, 2, 14);  // another sub-channel
    // Only the first leave of 13 raises an event. The repeat and the other sub-channel do not.
    EXPECT_EQ(events.Take(), V({"UserLeave(13)"}));
    EXPECT_FALSE(m->GetOnlineUser(13));
    EXPECT_TRUE(m->GetOnlineUser(14));
}

TEST_F(ChannelManagerTest, TheSingerLeavingEndsTheSession)
{
    JoinOtherChannel(500001);
    AddUsers({100003, 21});
    // The queue's head, 100003, becomes the singer once the posted change runs.
    m->OnMicQueueInfo({100003, 21});
    links.RunPosted();
    links.Take();
    // The singer leaving ends a viewer session as if the user had left, closing the connection.
    m->OnUserLeave(500001, 0, 100003);
    EXPECT_EQ(events.Take(), V({"SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}));
    EXPECT_EQ(links.Take(), V({"stop user"}));
    EXPECT_FALSE(m->IsInChannel());
}

TEST_F(ChannelManagerTest, ChatNeedsAKnownSender)
{
    JoinOtherChannel(500001);
    AddUsers({31});
    // A sender not on the online list raises no chat event.
    m->OnPublicChat(Chat(32));
    EXPECT_TRUE(events.Take().empty());
    m->OnPublicChat(Chat(31));
    EXPECT_EQ(events.Take(), V({"PublicChat(31)"}));
}

TEST_F(ChannelManagerTest, ViewersOfAnEarlierSessionAreForgotten)
{
    JoinOtherChannel(500001);
    AddUsers({41, 42});
    // Leaving forgets them...
    m->LeaveChannel(false);
    JoinOtherChannel(500001);
    m->OnPublicChat(Chat(41));
    EXPECT_TRUE(events.Take().empty());
    // ...and so does a new join result: a returning viewer is announced.
    AddUsers({42});
    m->OnChannelConnected();
    m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(User(kOwnId)), 500001, 0, "udp", 10);
    events.Take();
    m->OnUserJoin(500001, 0, User(42));
    EXPECT_EQ(events.Take(), V({"UserJoin(42)"}));
}

TEST_F(ChannelManagerTest, GiftsAndGold)
{
    struct Case
    {
        const char* name;
        int giftId;
        unsigned quantity;
        int from;
        int to;
        int gain;
        V events;
        V calls;
    };
    // Flower id 1 raises SendFlower and earns no gold. Gold is gain × quantity and is only added
    // for the own user. 100000 × 100000 = 10,000,000,000 is above the int maximum, 2147483647, and
    // the case expects no addgold, while 2147483647 × 1 is added.
    const Case cases[] = {
        {"flower to the broadcaster", 1, 3, 51, kOwnId, 5, {"SendFlower(51,3)"}, {}},
        {"gift to the broadcaster", 7, 3, 51, kOwnId, 5, {"SendGift(51)"}, {"addgold 15"}},
        {"gift to somebody else", 7, 3, 51, 52, 5, {"SendGift(51)"}, {}},
        {"no gold for it", 7, 3, 51, kOwnId, 0, {"SendGift(51)"}, {}},
        {"product beyond 32 bits", 7, 100000, 51, kOwnId, 100000, {"SendGift(51)"}, {}},
        {"largest that fits", 7, 1, 51, kOwnId, 2147483647, {"SendGift(51)"}, {"addgold 2147483647"}},
        {"unknown sender", 7, 3, 59, kOwnId, 5, {}, {}},
    };
    JoinOtherChannel(500001);
    AddUsers({51, 52});
    // The cases share one session and user list, and each sets the gold gain before sending its
    // gift.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        links.goldGain = c.gain;
        m->OnSendGift(Gift(c.giftId, c.quantity, c.from, c.to));
        EXPECT_EQ(events.Take(), c.events);
        EXPECT_EQ(links.Take(), c.calls);
    }
}

TEST_F(ChannelManagerTest, MissionsFollowOnlyAChangeOfSinger)
{
    // The singer is the queue's head. An empty queue, and a queue whose head is still 61, change
    // nothing, so only 61 and then 62 post a change.
    m->OnMicQueueInfo({});
    m->OnMicQueueInfo({61, 62});
    m->OnMicQueueInfo({61});
    m->OnMicQueueInfo({62, 61});
    // The changes are only posted here: no call runs until the GUI queue does.
    EXPECT_TRUE(links.Take().empty());  // posted, not run
    links.RunPosted();
    EXPECT_EQ(links.Take(), V({"changesinger 61", "changesinger 62"}));
    EXPECT_EQ(m->GetSingerId(), 62);
}

TEST_F(ChannelManagerTest, KicksAndForcedLeaves)
{
    JoinOtherChannel(500001);
    AddUsers({71, 72});
    // A kick of another user raises the kick and that user's leave. A forced leave of another user
    // raises nothing.
    m->OnKickUserResult(71, 0, "spam");
    EXPECT_EQ(events.Take(), V({"UserKicked(71,spam)", "UserLeave(71)"}));
    m->OnForceLeaveChannel(72, "banned");
    EXPECT_TRUE(events.Take().empty());
    m->OnKickUserResult(kOwnId, 3, "other sub");  // not the joined sub-channel: a leave of that user there
    EXPECT_EQ(events.Take(), V({"UserKicked(100001,other sub)"}));
    EXPECT_TRUE(m->IsInChannel());
    // A kick of the own user in the joined sub-channel ends the session. A forced leave of the own
    // user ends it too.
    m->OnKickUserResult(kOwnId, 0, "you");
    EXPECT_EQ(events.Take(), V({"UserKicked(100001,you)", "SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}));
    EXPECT_FALSE(m->IsInChannel());

    JoinOtherChannel(500001);
    m->OnForceLeaveChannel(kOwnId, "banned");
    EXPECT_EQ(events.Take(), V({"UserKicked(100001,banned)", "SingerMission(2)", "ChannelLeave", "ChangeUIPage(0)"}));
    EXPECT_FALSE(m->IsInChannel());
}

TEST_F(ChannelManagerTest, BannedUserListIsCopiedAndForgottenOnLeave)
{
    JoinOtherChannel(500001);
    ZVLChn::S2C::BannedUserList list;
    for (int id : {81, 82})
    {
        auto* user = list.add_bannedusers();
        user->set_userid(id);
        user->set_expirydate(0);
        user->set_adminid(kOwnId);
    }
    m->OnBannedUserList(list);
    // A second list replaces the first, so two users remain, in the list's order.
    m->OnBannedUserList(list);  // replaces, does not add
    ASSERT_EQ(m->GetBannedUserList().size(), 2u);
    EXPECT_EQ(m->GetBannedUserList()[1]->GetInfo().userid(), 82);
    // Leaving clears the banned list along with the rest of the session.
    m->LeaveChannel(false);
    EXPECT_TRUE(m->GetBannedUserList().empty());
}
}  // namespace
