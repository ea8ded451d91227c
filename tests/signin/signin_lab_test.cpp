// The sign-in road against the service lab: the authentication connection, the
// requests after a sign-in, the reconnect with the current token, the web
// queries and the sign-out, through the processors the program registers.
#include <gtest/gtest.h>

#include <atomic>
#include <QCoreApplication>
#include <QThread>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <time.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientConfigProtocol.pb.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "brannic/string/StringHelper.h"
#include "src/app/helper/ProtocolFile.h"
#include "src/app/path/PathManager.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/data/UserCurrencyWrapper.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVPacketRouter.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/ProcessorTargets.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/LabProcess.h"
#include "support/QtWait.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace
{
// The queued nickname look-up; its answer must come back on this (the GUI) thread.
std::wstring LookUpName(int userId)
{
    bool answered = false;
    bool onGuiThread = false;
    std::wstring found;
    ManagerNS::AuthHttpAPI::RequestUserNameByID(userId,
                                                [&](bool ok, const std::wstring& name)
                                                {
                                                    answered = true;
                                                    onGuiThread = QThread::currentThread() == qApp->thread();
                                                    found = ok ? name : L"(not found)";
                                                });
    EXPECT_FALSE(answered);  // never inside the call
    EXPECT_TRUE(testsupport::PumpUntil([&] { return answered; }));
    EXPECT_TRUE(onGuiThread);
    return found;
}

// Sign-ins and refused sign-ins, counted from the events the program raises.
int g_logins = 0;
int g_loginErrors = 0;

// The program's processor targets, except that a login reply can be kept
// instead of handed on (a token as if remembered by an earlier run).
class KeepLoginTargets : public ProcessorNS::CProgramTargets
{
public:
    bool keep = false;
    ZVLAuth::S2C::TolvaneLoginReply lastReply;

    void MyInfoOnLogin(const ZVLAuth::S2C::TolvaneLoginReply& reply) override
    {
        lastReply = reply;
        if (!keep)
            CProgramTargets::MyInfoOnLogin(reply);
    }
    void LoginManagerOnLogin() override
    {
        if (!keep)
            CProgramTargets::LoginManagerOnLogin();
    }
    int currencyReplies = 0;
    void MyInfoOnUserCurrencyReply(const ZVLAuth::S2C::UserCurrencyReply& reply) override
    {
        ++currencyReplies;
        CProgramTargets::MyInfoOnUserCurrencyReply(reply);
    }
};
KeepLoginTargets g_targets;

rapidjson::Document Json(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    return doc;
}

class SignInLabTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_home.reset(new testsupport::TempDir());
        ::setenv("XDG_CONFIG_HOME", s_home->Path().c_str(), 1);
        s_lab.reset(new corvane::test::LabProcess());
        ::setenv("CORVANE_ENDPOINTS", s_lab->EndpointsFile().c_str(), 1);
        AppStartupSetting().bLabTest = true;
        // The processors the program registers at start-up.
        ProcessorNS::RegisterProcessors();
        ProcessorNS::SetTargets(&g_targets);
        static boost::signals2::scoped_connection logins =
            N::KestovaLoginNotifyManager().GetSignal().connect([] { ++g_logins; });
        static boost::signals2::scoped_connection errors =
            N::KestovaLoginErrorNotifyManager().GetSignal().connect([] { ++g_loginErrors; });
        NetNS::CReconnectSchedule::Times quick;
        quick.firstMs = 50;
        quick.capMs = 400;
        quick.jitterMs = 50;
        NetNS::CZVPrimaryTcpAction::Instance()->Schedule().SetTimes(quick);
    }
    static void TearDownTestSuite()
    {
        NetNS::CZVPrimaryTcpAction::Instance()->Stop();
        ProcessorNS::SetTargets(nullptr);
        s_lab.reset();
    }

    // Frames the client sent to the auth server since the journal was cleared.
    rapidjson::Document Frames()
    {
        std::string reply;
        s_lab->Control("GET", "/control/journal?server=auth&kind=frame", "", &reply);
        return Json(reply);
    }
    // Targets of the web API requests since the journal was cleared.
    std::vector<std::string> Targets(const char* server)
    {
        std::string reply;
        s_lab->Control("GET", std::string("/control/journal?kind=http&server=") + server, "", &reply);
        std::vector<std::string> out;
        const rapidjson::Document doc = Json(reply);
        if (doc.IsObject() && doc.HasMember("entries"))
            for (const auto& e : doc["entries"].GetArray()) out.push_back(e["target"].GetString());
        return out;
    }
    static bool Connected() { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }
    // The lab drops the auth connection. The client counts itself connected a
    // moment before the lab has finished its side of the handshake and counts
    // the connection, so the drop is asked again until it closed one.
    static void DropAuthConnection()
    {
        std::string reply;
        const bool closed = testsupport::WaitUntil(
            [&]
            {
                reply.clear();
                s_lab->Control("POST", "/control/drop", R"({"server":"auth","connection":0})", &reply);
                rapidjson::Document answer;
                answer.Parse(reply.c_str());
                return answer.IsObject() && answer.HasMember("closed") && answer["closed"].IsInt() &&
                       answer["closed"].GetInt() > 0;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(10));
        ASSERT_TRUE(closed) << "the lab had no auth connection to drop: " << reply;
    }
    // The login history is saved on a worker: every save asked for so far is on disk.
    static void WaitForHistorySaves()
    {
        std::atomic<bool> done{false};
        AppTaskManager().IPCCall([&] { done = true; });
        ASSERT_TRUE(testsupport::PumpUntil([&] { return done.load(); }));
    }
    // A test's own history file is not overwritten by a save of the test before.
    void TearDown() override { WaitForHistorySaves(); }
    void Start()
    {
        ManagerNS::CLoginManager::Instance()->Init();
        NetNS::CZVPrimaryTcpAction::Instance()->Init();
        ASSERT_TRUE(testsupport::PumpUntil(Connected));
    }
    void SignIn()
    {
        ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
        login->LoginWithQELcode(s_lab->SignInCode(100001));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return login->IsLoggedIn(); }));
    }
    int CountFrames(int command)
    {
        const rapidjson::Document doc = Frames();
        int n = 0;
        if (doc.IsObject() && doc.HasMember("entries"))
            for (const auto& e : doc["entries"].GetArray()) n += e["command"].GetInt() == command;
        return n;
    }

    static std::unique_ptr<testsupport::TempDir> s_home;
    static std::unique_ptr<corvane::test::LabProcess> s_lab;
};
std::unique_ptr<testsupport::TempDir> SignInLabTest::s_home;
std::unique_ptr<corvane::test::LabProcess> SignInLabTest::s_lab;

TEST_F(SignInLabTest, CodeSignInThenDropReconnectAndSignOut)
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    login->Init();
    action->Init();
    ASSERT_TRUE(testsupport::PumpUntil([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }));

    // Code sign-in: the code only, then own channels, the balance and follow info.
    s_lab->Control("DELETE", "/control/journal");
    login->LoginWithQELcode(s_lab->SignInCode(100001));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return login->IsLoggedIn() && CountFrames(87) == 1; }));
    const rapidjson::Document frames = Frames();
    bool sawCode = false, sawOwnList = false, sawCurrency = false;
    for (const auto& e : frames["entries"].GetArray())
    {
        const int command = e["command"].GetInt();
        const auto& m = e["message"];
        if (command == 9)
        {
            sawCode = m.HasMember("Code") && !m.HasMember("AccessToken");
        }
        sawOwnList = sawOwnList || (command == 31 && m["Type"].GetInt() == 4);
        sawCurrency =
            sawCurrency || (command == 85 && m["Flags"].GetInt() == 63 && m["UserId"].GetInt() == 100001);
    }
    EXPECT_TRUE(sawCode);
    EXPECT_TRUE(sawOwnList);
    EXPECT_TRUE(sawCurrency);
    ASSERT_TRUE(
        testsupport::PumpUntil([] { return bool(ManagerNS::CMyInfoManager::Instance()->GetCurrency()); }));
    EXPECT_EQ(1200u, ManagerNS::CMyInfoManager::Instance()->GetCurrency()->GetGold());
    const std::string token = ManagerNS::CMyInfoManager::Instance()->GetAccessToken();
    ASSERT_FALSE(token.empty());

    // Web queries with the session key (it holds "/", "+" and "=").
    EXPECT_EQ(1, ManagerNS::CMyInfoManager::Instance()->GetDJId());
    EXPECT_EQ(L"Alice Sings", LookUpName(100003));

    // The lab drops the connection: the client comes back and signs in with the current token.
    s_lab->Control("DELETE", "/control/journal");
    const int loginsBefore = g_logins;
    DropAuthConnection();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return g_logins > loginsBefore; }));
    bool sawToken = false;
    const rapidjson::Document journal = Frames();
    for (const auto& e : journal["entries"].GetArray())
        if (e["command"].GetInt() == 9)
            sawToken = e["message"].HasMember("AccessToken") &&
                       std::string(e["message"]["AccessToken"].GetString()) == token;
    EXPECT_TRUE(sawToken);

    // Sign-out: the history file, deciphered, keeps the user without a token.
    login->Logout();
    EXPECT_FALSE(login->IsLoggedIn());
    WaitForHistorySaves();
    CLIENT::Data::LoginHistory history;
    ASSERT_TRUE(
        HelperNS::COpenProtocolFile().OpenEncrypted(PathNS::CPathManager::GetLoginHistoryFile(), history,
                                                    static_cast<int>(ManagerNS::__GetMachineUserID())));
    ASSERT_EQ(1, history.user_size());
    EXPECT_EQ(100001, history.user(0).userid());
    EXPECT_FALSE(history.user(0).has_accesstoken());
    EXPECT_FALSE(history.user(0).autologin());
    ASSERT_TRUE(login->GetSavedLogin());
    EXPECT_EQ(100001, login->GetSavedLogin()->GetUserId());
    EXPECT_TRUE(login->GetSavedLogin()->GetAccessToken().empty());
    EXPECT_FALSE(login->GetSavedLogin()->GetAutoLogin());
    EXPECT_TRUE(ManagerNS::CMyInfoManager::Instance()->GetAccessToken().empty());

    // A bad code: the error path switches automatic sign-in off.
    ASSERT_TRUE(testsupport::PumpUntil([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }));
    login->LoginWithQELcode("lc-not-issued");
    ASSERT_TRUE(testsupport::PumpUntil([] { return g_loginErrors > 0; }));
    EXPECT_FALSE(login->IsAutoLoginAllowed());
}

TEST_F(SignInLabTest, AutoLoginWithTheSavedTokenOnConnect)
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    Start();
    // A token from an earlier run: signed in by code, the reply only kept.
    g_targets.keep = true;
    NetNS::CZVPrimaryTcpAction::Instance()->ReqLogin(s_lab->SignInCode(100002), "");
    ASSERT_TRUE(testsupport::PumpUntil([] { return g_targets.lastReply.userid() == 100002; }));
    const std::string token = g_targets.lastReply.accesstoken();
    g_targets.keep = false;
    CLIENT::Data::LoginHistory history;
    auto* user = history.add_user();
    user->set_userid(100002);
    user->set_name("dummyname");
    user->set_autologin(true);
    user->set_accesstoken(token);
    user->set_timestamp(static_cast<int64_t>(time(nullptr)) - 3600);
    ASSERT_TRUE(
        HelperNS::CSaveProtocolFile().CreateEncrypted(PathNS::CPathManager::GetLoginHistoryFile(), history,
                                                      static_cast<int>(ManagerNS::__GetMachineUserID())));
    login->Init();
    // The next "connected" signs in with it.
    s_lab->Control("DELETE", "/control/journal");
    DropAuthConnection();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return login->IsLoggedIn(); }));
    EXPECT_EQ(100002, ManagerNS::CMyInfoManager::Instance()->GetUserId());
    bool sawToken = false;
    bool sawLobby = false;
    const rapidjson::Document journal = Frames();
    for (const auto& e : journal["entries"].GetArray())
    {
        if (e["command"].GetInt() == 9)
            sawToken = e["message"].HasMember("AccessToken") && !e["message"].HasMember("Code") &&
                       std::string(e["message"]["AccessToken"].GetString()) == token;
        sawLobby = sawLobby || (e["command"].GetInt() == 31 && e["message"]["Type"].GetInt() == 512);
    }
    EXPECT_TRUE(sawToken);
    EXPECT_TRUE(sawLobby);
}

TEST_F(SignInLabTest, SignInWhileDisconnectedCompletesWhenTheServiceIsBack)
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    Start();
    // The service refuses the next connections, then comes back.
    s_lab->Control("POST", "/control/faults", R"({"server":"auth","action":"refuse","match":"*","count":3})");
    DropAuthConnection();
    ASSERT_TRUE(testsupport::PumpUntil([] { return !Connected(); }));
    login->LoginWithQELcode(s_lab->SignInCode(100001));
    EXPECT_TRUE(NetNS::CZVPrimaryTcpAction::Instance()->HasKeptLogin());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return login->IsLoggedIn(); }));
    EXPECT_FALSE(NetNS::CZVPrimaryTcpAction::Instance()->HasKeptLogin());
    EXPECT_EQ(1, CountFrames(9));
}

// A sign-in asked for while the connection comes up goes out as soon as it is
// up, first and once, even while the GUI thread is busy elsewhere.
TEST_F(SignInLabTest, KeptSignInGoesOutFirstWhileTheGuiThreadIsBusy)
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    const std::string code = s_lab->SignInCode(100001);
    s_lab->Control("DELETE", "/control/journal");
    // Left alone, the connect Init starts may finish before the sign-in is
    // asked for, and the code would simply be sent: the lab holds it until
    // the code is kept.
    ASSERT_EQ(200, s_lab->Control("POST", "/control/faults", R"({"server":"auth","action":"hold"})"));
    login->Init();
    action->Init();
    login->LoginWithQELcode(code);
    const bool kept = action->HasKeptLogin();
    ASSERT_EQ(200, s_lab->Control("DELETE", "/control/faults?server=auth"));
    ASSERT_TRUE(kept);
    // The GUI thread's queue does not run here: only the lab's journal is read.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CountFrames(9) == 1; }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(2)));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return login->IsLoggedIn(); }));
    EXPECT_FALSE(action->HasKeptLogin());
    const rapidjson::Document frames = Frames();
    ASSERT_TRUE(frames.IsObject() && frames.HasMember("entries") && !frames["entries"].Empty());
    EXPECT_EQ(9, frames["entries"][0]["command"].GetInt());
    EXPECT_TRUE(frames["entries"][0]["message"].HasMember("Code"));
    EXPECT_EQ(1, CountFrames(9));
}

TEST_F(SignInLabTest, WebQueriesSendExactTargetsAndRaiseTheirEvents)
{
    int followers = -1;
    size_t ranks = 0;
    boost::signals2::scoped_connection a =
        N::UpdateFollowerCountNotifyManager().GetSignal().connect([&](const int& n) { followers = n; });
    boost::signals2::scoped_connection b = N::UserRankListNotifyManager().GetSignal().connect(
        [&](const UserInfoWrapperPtrList_t& list) { ranks = list.size(); });
    Start();
    s_lab->Control("DELETE", "/control/journal");
    SignIn();
    ManagerNS::CMyInfoManager* me = ManagerNS::CMyInfoManager::Instance();
    const std::string key = ManagerNS::UrlEncode(me->GetSessionKey());
    ASSERT_NE(me->GetSessionKey(), key);  // the lab's keys hold "/", "+" and "="
    ASSERT_TRUE(testsupport::PumpUntil([&] { return followers >= 0; }));
    EXPECT_EQ(57, followers);
    EXPECT_EQ(1, me->GetDJId());
    EXPECT_EQ(L"Alice Sings", LookUpName(100003));
    ManagerNS::AuthHttpAPI::GetDJTopSpender(100001);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ranks > 0; }));
    const std::vector<std::string> expected = {
        "/auth/followcount?singer=100001&skey=" + key,
        "/auth/djid?userid=100001&skey=" + key,
        "/auth/userinfolist?uids=%5B%7B%22i%22%3A100003%7D%5D&skey=" + key,
    };
    EXPECT_EQ(expected, Targets("webapi"));
    EXPECT_EQ(std::vector<std::string>{"/spendrank/djdaily?singer=100001"}, Targets("ranking"));
}

// Sign-out restarts the connection; a sign-in asked for at once waits for that
// connect instead of starting another, which would later close the connection
// that came up and lose what was sent on it.
TEST_F(SignInLabTest, SignInRightAfterSignOutKeepsTheConnectionThatCameUp)
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    // An earlier test may have left a session: this one starts signed out.
    login->Logout();
    Start();
    SignIn();
    const std::string code = s_lab->SignInCode(100001);
    s_lab->Control("DELETE", "/control/journal");
    // The connect the sign-out starts stays under way until the lab lets it in.
    s_lab->Control("POST", "/control/faults", R"({"server":"auth","action":"hold"})");
    // Sign-out also cancels any reconnect still waiting on the real clock.
    login->Logout();
    // From here reconnect waits run only when the test says so, as if time had passed.
    std::map<void*, boost::function<void()>> waiting;
    intptr_t handles = 0;
    action->SetScheduler(
        [&](const boost::function<void()>& task, int)
        {
            void* handle = reinterpret_cast<void*>(++handles);
            waiting[handle] = task;
            return handle;
        },
        [&](void* handle) { waiting.erase(handle); });
    struct RestoreScheduler
    {
        ~RestoreScheduler() { NetNS::CZVPrimaryTcpAction::Instance()->SetScheduler(&UiDelayedCall, &UiCancelDelayedCall); }
    } restore;

    login->LoginWithQELcode(code);
    // The connect the sign-out started is still under way.
    const bool kept = action->HasKeptLogin();
    s_lab->Control("DELETE", "/control/faults?server=auth");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return login->IsLoggedIn(); }));
    const auto due = std::move(waiting);
    waiting.clear();
    for (const auto& entry : due) entry.second();
    EXPECT_TRUE(Connected());

    // A request on the connection is answered, with no second sign-in before it.
    const int replies = g_targets.currencyReplies;
    action->ReqUserCurrency(100001);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return g_targets.currencyReplies > replies; }));
    EXPECT_EQ(1, CountFrames(9));
    EXPECT_TRUE(Connected());
}

// The values this client always sends, as the program's own request calls put
// them on the wire; the lab refuses a request without them, so a change shows
// here and in every test that signs in.
TEST_F(SignInLabTest, FixedValuesOfTheSignInListAndRoomRequests)
{
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    ManagerNS::CLoginManager::Instance()->Logout();
    Start();
    s_lab->Control("DELETE", "/control/journal");
    action->ReqLogin(s_lab->SignInCode(100005), "");
    action->ReqGetChannels(512);
    action->ReqCreateRoom("kestovapc test");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return CountFrames(30) == 1; }));
    struct Row
    {
        int command;
        const char* fixed;  // every member but the caller's own values, in field order
        std::vector<std::string> own;
    } rows[] = {
        {9,
         R"({"AppId":"74442","RedirectUrl":"qel10088://","ClientType":11,"SoftwareVersion":200,)"
         R"("MachineId":"jaukn-unzuvtm-tr"})",
         {"Code"}},
        // Region is a bytes field there: the journal shows "TH" in base64.
        {31, R"({"Cursor":0,"Region":"VEg=","ClientType":11,"Version":200})", {"Type"}},
        {30, R"({"MainCateId":0,"SubCateId":0,"Region":"TH"})", {"Title"}},
    };
    // The three went out in this order, before any reply was handled.
    const rapidjson::Document frames = Frames();
    ASSERT_GE(frames["entries"].Size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(row.command);
        const auto& entry = frames["entries"][static_cast<rapidjson::SizeType>(i)];
        ASSERT_EQ(row.command, entry["command"].GetInt());
        const auto& message = entry["message"];
        const rapidjson::Document expected = Json(row.fixed);
        EXPECT_EQ(expected.MemberCount() + row.own.size(), message.MemberCount());
        for (const auto& member : expected.GetObject())
        {
            const char* name = member.name.GetString();
            ASSERT_TRUE(message.HasMember(name)) << name;
            EXPECT_TRUE(message[name] == member.value) << name;
        }
        for (const std::string& name : row.own) EXPECT_TRUE(message.HasMember(name.c_str())) << name;
    }
    EXPECT_EQ(512, frames["entries"][1]["message"]["Type"].GetInt());
    EXPECT_EQ("kestovapc test", std::string(frames["entries"][2]["message"]["Title"].GetString()));
    // The lab took the sign-in.
    ASSERT_TRUE(testsupport::PumpUntil([] { return g_targets.lastReply.userid() == 100005; }));
}

// Signed in, the connection drops and the service refuses the sign-in again:
// the session ends, and nothing more is asked on the new connection.
TEST_F(SignInLabTest, RefusedSignInAgainEndsTheSessionAndNothingFollows)
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    int logouts = 0;
    boost::signals2::scoped_connection c =
        N::KestovaLogoutNotifyManager().GetSignal().connect([&] { ++logouts; });
    Start();
    SignIn();
    s_lab->Control(
        "POST", "/control/faults",
        R"({"server":"auth","action":"reply","match":9,"count":1,"message":{"UserId":0,"ResultCode":1}})");
    s_lab->Control("DELETE", "/control/journal");
    DropAuthConnection();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !login->IsLoggedIn(); }));
    EXPECT_EQ(1, logouts);
    EXPECT_TRUE(login->IsSessionRefused());
    EXPECT_TRUE(ManagerNS::CMyInfoManager::Instance()->GetAccessToken().empty());
    // The sign-out opens a fresh connection; the lab sees it before the client does.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            std::string reply;
            s_lab->Control("GET", "/control/journal?server=auth&kind=open", "", &reply);
            const rapidjson::Document doc = Json(reply);
            return Connected() && doc.IsObject() && doc["entries"].Size() >= 2;
        }));
    testsupport::PumpFor(std::chrono::milliseconds(200));
    // The refused sign-in (with the token) was the last request.
    const rapidjson::Document frames = Frames();
    ASSERT_GE(frames["entries"].Size(), 1u);
    const auto& last = frames["entries"][frames["entries"].Size() - 1];
    EXPECT_EQ(9, last["command"].GetInt());
    EXPECT_TRUE(last["message"].HasMember("AccessToken"));
    EXPECT_EQ(1, CountFrames(9));
}
}  // namespace
