// The channel road against the service lab, with the program's own managers,
// connections, processors and event hub; only the streaming engine is the
// recording one (its "started" callback is raised by the test, on a thread of
// its own as the engine would). Sign-in, the channel lists, going live in the
// own channel with the address the web API issued, the audience's chat and
// gifts, kick and ban, a dropped channel connection taken back with the join
// cookie, leaving; and a viewer of an earlier session announced on return.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeEngineAccess.h"
#include "channel/ChannelRecorder.h"
#include "res/ResTestSupport.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/data/UserCurrencyWrapper.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/ZVChannelTcp.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "src/logic/res/GiftManager.h"
#include "src/logic/streaming/StreamingManager.h"
#include "support/LabTestMain.h"
#include "support/QuickServiceRoad.h"

namespace
{
corvane::test::LabProcess* g_lab = nullptr;

using ManagerNS::CChannelManager;
using testsupport::PumpUntil;

const int kSinger = 100001;
const int kOwnChannel = 500001;

rapidjson::Document Json(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    return doc;
}

// The frames of `command` the client sent to the lab's `server` since the
// journal was cleared, as the lab decoded them, keeping those whose text holds
// `part`.
std::vector<std::string> Frames(const std::string& server, int command, const std::string& part = std::string())
{
    std::string reply;
    restest::Lab().Control("GET", "/control/journal?kind=frame&server=" + server, "", &reply);
    const rapidjson::Document doc = Json(reply);
    std::vector<std::string> out;
    if (!doc.IsObject() || !doc.HasMember("entries"))
        return out;
    for (const auto& e : doc["entries"].GetArray())
    {
        if (e["command"].GetInt() != command || !e.HasMember("message"))
            continue;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        e["message"].Accept(writer);
        if (std::string(buffer.GetString()).find(part) != std::string::npos)
            out.push_back(buffer.GetString());
    }
    return out;
}
std::vector<std::string> ChannelFrames(int command)
{
    return Frames("channel", command);
}
std::vector<std::string> AuthFrames(int command, const std::string& part)
{
    return Frames("auth", command, part);
}

// The manager's own and lobby channel lists as they stand.
std::vector<channelInfoWrapperPtr_t> MyChannels()
{
    std::vector<channelInfoWrapperPtr_t> out;
    CChannelManager::Instance()->GetMyChannelList(out);
    return out;
}
std::vector<channelInfoWrapperPtr_t> LobbyChannels()
{
    std::vector<channelInfoWrapperPtr_t> out;
    CChannelManager::Instance()->GetChannelList(out);
    return out;
}

// The broadcast page's preview, which the engine needs before it starts.
class Sink : public nsStreamSDK::SourceFilterInterface
{
public:
    void InputFrame(const void*, unsigned, int) override {}
};

class ChannelLabTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The recording engine is loaded before the driver is built, so its
        // state outlives the driver's objects at exit.
        Fake();
        testsupport::UseProgramProcessorsWithQuickReconnects();
        CChannelManager::Instance()->Init();
        ASSERT_TRUE(ManagerNS::CStreamingManager::Instance().Init());
        static std::shared_ptr<Sink> sink = std::make_shared<Sink>();
        ManagerNS::CStreamingManager::Instance().SetFilterInterface(sink);
        ManagerNS::CGiftManager::Instance()->Init();
        ASSERT_TRUE(testsupport::ConnectAuthRoad());
    }
    static void TearDownTestSuite()
    {
        testsupport::StopServiceRoad();
        ManagerNS::CStreamingManager::Instance().UnInit();
    }

    void SetUp() override
    {
        restest::ClearLab();
        // A quiet audience: every line and gift below is one the test asked for.
        restest::Lab().Control("POST", "/control/audience",
                               R"({"viewers":5,"chat_per_second":0,"gifts_per_second":0,"flowers_per_second":0,)"
                               R"("churn_per_second":0,"follows_per_second":0})");
    }

    void TearDown() override
    {
        // The next test starts from the home page.
        if (CChannelManager::Instance()->IsInChannel())
            Leave();
    }

    static void SignIn(int userId)
    {
        ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
        if (login->IsLoggedIn() && ManagerNS::CMyInfoManager::Instance()->GetUserId() == userId)
            return;
        if (login->IsLoggedIn())
            login->Logout();  // the authentication connection starts again
        ASSERT_TRUE(PumpUntil(AuthSettled));
        login->LoginWithQELcode(restest::Lab().SignInCode(userId));
        ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn() && AuthSettled(); }));
    }

    // The authentication connection is up and no reconnect is waiting.
    static bool AuthSettled()
    {
        return NetNS::CZVPrimaryTcp::Instance()->IsConnected() &&
               !NetNS::CZVPrimaryTcpAction::Instance()->IsReconnectPending();
    }

    // Signs in as the singer and goes live in the own channel; the engine
    // reports "started".
    void GoLive()
    {
        SignIn(kSinger);
        CChannelManager* m = CChannelManager::Instance();
        ASSERT_TRUE(PumpUntil([] { return !MyChannels().empty(); }));
        EXPECT_EQ(MyChannels()[0]->GetChannelId(), kOwnChannel);
        Fake().Take();
        m->StartStreaming();
        ASSERT_TRUE(PumpUntil([] { return FakeSaw("Start"); }));
        EXPECT_TRUE(m->IsInMyChannel());
        FromEngine([](nsStreamSDK::EventInterface& e) { e.OnStarted(); });
        ASSERT_TRUE(PumpUntil([&] { return m->IsConnected(); }));
    }

    // Leaves, and the engine reports it stopped.
    static void Leave()
    {
        CChannelManager::Instance()->LeaveChannel(false);
        FromEngine([](nsStreamSDK::EventInterface& e) { e.OnStopped(); });
    }

    // An engine callback, on a thread of its own as the engine raises it.
    static void FromEngine(void (*call)(nsStreamSDK::EventInterface&))
    {
        nsStreamSDK::EventInterface* handler;
        {
            std::lock_guard<std::mutex> lock(Fake().mutex);
            handler = Fake().handler;
        }
        ASSERT_NE(handler, nullptr);
        std::thread([handler, call] { call(*handler); }).join();
    }

    bool Saw(const std::string& event)
    {
        for (const std::string& e : seen)
            if (e == event)
                return true;
        bool found = false;
        for (const std::string& e : events.Take())
        {
            seen.push_back(e);
            found = found || e == event;
        }
        return found;
    }
    bool WaitFor(const std::string& event)
    {
        return PumpUntil([&] { return Saw(event); });
    }
    // How many times the event was raised so far.
    size_t Times(const std::string& event)
    {
        for (const std::string& e : events.Take()) seen.push_back(e);
        return static_cast<size_t>(std::count(seen.begin(), seen.end(), event));
    }

    channeltest::EventLog events;
    std::vector<std::string> seen;
};

TEST_F(ChannelLabTest, ListsGoLiveChatGiftKickBanDropAndLeave)
{
    CChannelManager* m = CChannelManager::Instance();
    // The lobby list arrived when the connection came up, in the lab's order.
    ASSERT_TRUE(PumpUntil([] { return !LobbyChannels().empty(); }));
    const std::vector<channelInfoWrapperPtr_t> lobby = LobbyChannels();
    ASSERT_EQ(lobby.size(), 3u);
    EXPECT_EQ(lobby[0]->GetChannelId(), 500001);
    EXPECT_EQ(lobby[2]->GetChannelId(), 500003);

    ASSERT_NO_FATAL_FAILURE(GoLive());
    EXPECT_TRUE(Saw("JoinChannel"));
    EXPECT_TRUE(Saw("ZVStreamConnecting"));
    EXPECT_TRUE(Saw("ChangeUIPage(1)"));
    EXPECT_EQ(m->GetSingerId(), kSinger);

    // The permission carried the address the web API issued for this session.
    const std::vector<std::string> permissions = ChannelFrames(160);
    ASSERT_FALSE(permissions.empty());
    const std::string& token = ManagerNS::CStreamingManager::Instance().GetStreamingSetting().token;
    const std::string key = ManagerNS::CStreamingManager::Instance().GetStreamingSetting().key;
    ASSERT_FALSE(key.empty());
    EXPECT_NE(permissions[0].find("/live/" + key), std::string::npos) << permissions[0];
    EXPECT_NE(token.find(key), std::string::npos);
    // The join: channel token, empty password, no cookie.
    const std::vector<std::string> joins = ChannelFrames(1);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_NE(joins[0].find("\"Password\":\"\""), std::string::npos) << joins[0];
    EXPECT_EQ(joins[0].find("Cookie"), std::string::npos) << joins[0];

    // A chat line of the audience reaches the windows with its sender.
    ASSERT_TRUE(PumpUntil([&] { return m->GetOnlineUserCount() >= 5; }));
    restest::Lab().Control("POST", "/control/audience/say", R"({"channel":500001,"viewer":2,"text":"hello"})");
    ASSERT_TRUE(WaitFor("PublicChat(900003)"));

    // A gift raises the broadcaster's gold by gain x quantity.
    ASSERT_TRUE(PumpUntil([] { return ManagerNS::CGiftManager::Instance()->GetGoldGain(7) > 0; }));
    const int gain = ManagerNS::CGiftManager::Instance()->GetGoldGain(7);
    ASSERT_TRUE(PumpUntil([] { return bool(ManagerNS::CMyInfoManager::Instance()->GetCurrency()); }));
    const auto goldBefore = ManagerNS::CMyInfoManager::Instance()->GetCurrency()->GetGold();
    restest::Lab().Control("POST", "/control/audience/gift",
                           R"({"channel":500001,"viewer":1,"gift_id":7,"quantity":3})");
    ASSERT_TRUE(WaitFor("SendGift(900002)"));
    EXPECT_EQ(ManagerNS::CMyInfoManager::Instance()->GetCurrency()->GetGold(), goldBefore + 3 * gain);

    // Kick and ban round trips.
    NetNS::CZVChannelTcpAction::Instance()->Kick(0, 900004, 60, "spam");
    ASSERT_TRUE(WaitFor("UserKicked(900004,spam)"));
    ASSERT_TRUE(WaitFor("UserLeave(900004)"));
    std::atomic<int> banned{0};
    boost::signals2::scoped_connection onBan = N::BanUserResultNotifyManager().GetSignal().connect(
        [&](const int& userId, const bool& ok)
        {
            if (ok)
                banned = userId;
        });
    NetNS::CZVChannelTcpAction::Instance()->Ban(900005, L"rude", L"", 1, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return banned == 900005; }));
    ASSERT_TRUE(WaitFor("UserLeave(900005)"));
    EXPECT_FALSE(m->GetOnlineUser(900005));

    // The lab drops the channel connection while live: the client comes back
    // with the cookie of its join and stays in the channel.
    restest::Lab().Control("DELETE", "/control/journal");
    const size_t joinsBefore = Times("JoinChannel");
    restest::Lab().Control("POST", "/control/drop", R"({"server":"channel","connection":0})");
    ASSERT_TRUE(WaitFor("SystemMessage(Channel server is disconnected)"));
    ASSERT_TRUE(WaitFor("ChannelConnecting"));
    // The lab logs the join as it reads it, before the client is back in the
    // room: a line said before the answer would reach nobody.
    ASSERT_TRUE(PumpUntil([&] { return Times("JoinChannel") > joinsBefore; }));
    const std::vector<std::string> rejoins = ChannelFrames(1);
    ASSERT_FALSE(rejoins.empty());
    EXPECT_NE(rejoins[0].find("\"Cookie\":"), std::string::npos) << rejoins[0];
    ASSERT_TRUE(PumpUntil([&] { return m->IsInMyChannel() && m->GetOnlineUserCount() >= 3; }));
    EXPECT_FALSE(Saw("ChangeUIPage(0)"));

    // Chat still flows after the rejoin.
    restest::Lab().Control("POST", "/control/audience/say", R"({"channel":500001,"viewer":0,"text":"back"})");
    ASSERT_TRUE(WaitFor("PublicChat(900001)"));

    // Leaving: the engine stops and the leave code is the connection's last frame.
    restest::Lab().Control("DELETE", "/control/journal");
    Fake().Take();
    Leave();
    EXPECT_FALSE(m->IsInChannel());
    EXPECT_TRUE(Saw("ChangeUIPage(0)"));
    EXPECT_TRUE(FakeSaw("Stop"));
    ASSERT_TRUE(PumpUntil([] { return ChannelFrames(4).size() == 1u; }));
    EXPECT_NE(ChannelFrames(4)[0].find("10001"), std::string::npos);
    // The lab sees the connection go.
    ASSERT_TRUE(PumpUntil(
        []
        {
            std::string reply;
            restest::Lab().Control("GET", "/control/connections?server=channel", "", &reply);
            const rapidjson::Document doc = Json(reply);
            return doc.IsObject() && doc.HasMember("connections") && doc["connections"].Empty();
        }));
    // No reconnect follows, no late "can't connect" message, and a permission
    // answer still on its way does not start the engine again.
    testsupport::PumpFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(ChannelFrames(1).empty());
    EXPECT_FALSE(Saw("SystemMessage(can't connect to channel server)"));
    EXPECT_FALSE(FakeSaw("Start"));
}

TEST_F(ChannelLabTest, ViewerOfAnEarlierSessionIsAnnouncedOnReturn)
{
    CChannelManager* m = CChannelManager::Instance();
    ASSERT_NO_FATAL_FAILURE(GoLive());
    ASSERT_TRUE(PumpUntil([&] { return bool(m->GetOnlineUser(900005)); }));
    Leave();
    // While the broadcaster is away the fifth viewer leaves.
    restest::Lab().Control("POST", "/control/audience", R"({"viewers":4})");

    ASSERT_NO_FATAL_FAILURE(GoLive());
    ASSERT_TRUE(PumpUntil([&] { return bool(m->GetOnlineUser(900004)); }));
    EXPECT_FALSE(m->GetOnlineUser(900005));
    seen.clear();
    events.Take();
    // It comes back and is announced.
    restest::Lab().Control("POST", "/control/audience", R"({"viewers":5})");
    ASSERT_TRUE(WaitFor("UserJoin(900005)"));
    restest::Lab().Control("POST", "/control/audience/say", R"({"channel":500001,"viewer":4,"text":"again"})");
    ASSERT_TRUE(WaitFor("PublicChat(900005)"));
}
TEST_F(ChannelLabTest, WithoutAnOwnChannelARoomIsCreatedAndTheNextStartGoesLive)
{
    CChannelManager* m = CChannelManager::Instance();
    restest::Lab().Control("DELETE", "/control/journal");
    ASSERT_NO_FATAL_FAILURE(SignIn(100005));  // nok has no channel yet
    // The own list of this sign-in has been answered, and it is empty.
    ASSERT_TRUE(PumpUntil([] { return MyChannels().empty() && !AuthFrames(31, "\"Type\":4").empty(); }));
    testsupport::PumpFor(std::chrono::milliseconds(100));
    m->StartStreaming();
    ASSERT_TRUE(PumpUntil([] { return !AuthFrames(30, "").empty(); }));
    EXPECT_NE(AuthFrames(30, "")[0].find("kestovapc test"), std::string::npos);
    // The reply asks for the own list again; it now holds the new room.
    ASSERT_TRUE(PumpUntil([] { return !MyChannels().empty(); }));
    EXPECT_EQ(MyChannels()[0]->GetChannelId(), 600005);
    EXPECT_FALSE(m->IsInChannel());

    Fake().Take();
    m->StartStreaming();
    ASSERT_TRUE(PumpUntil([] { return FakeSaw("Start"); }));
    EXPECT_EQ(m->GetChannelId(), 600005);
    EXPECT_TRUE(m->IsInMyChannel());
    FromEngine([](nsStreamSDK::EventInterface& e) { e.OnStarted(); });
    ASSERT_TRUE(WaitFor("ChangeUIPage(1)"));
    EXPECT_EQ(m->GetSingerId(), 100005);
    Leave();
    EXPECT_FALSE(m->IsInChannel());
}
}  // namespace

corvane::test::LabProcess& restest::Lab()
{
    return *g_lab;
}

int main(int argc, char** argv)
{
    // The recording engine in place of the program's.
    ::setenv("CORVANE_ENGINE_LIBRARY", FAKE_ENGINE_PATH, 1);
    if (::getenv("CHANNEL_TEST_LOG"))
        CLogger::Instance().SetOutput(std::string(), LOG_LEVEL_DEBUG, 0);
    return testsupport::RunTestsWithLab(argc, argv, "channel-home", g_lab);
}
