// The reconnect schedule, the reconnect scheduling of the authentication
// requests under a test clock, the seven-day rule of the automatic sign-in,
// the percent-encoder and the web replies' readers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ClientConfigProtocol.pb.h"
#include "boundedjson/BoundedJson.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/ProtocolFile.h"
#include "src/app/path/PathManager.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/data/UserCurrencyWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ReconnectSchedule.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

namespace
{
TEST(ReconnectScheduleTest, DoublesToTheCapWithJitterFromItsOwnEngine)
{
    // Two schedules seeded alike must give identical waits, so the jitter comes from each
    // schedule's own engine and not from a shared generator; each base doubles from 1000 ms (32000
    // doubles to 64000, cut to the 60000 cap) and the wait may add up to 1000 ms of jitter.
    NetNS::CReconnectSchedule schedule(42);
    NetNS::CReconnectSchedule twin(42);
    const int bases[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (int base : bases)
    {
        const int delay = schedule.NextDelayMs();
        EXPECT_GE(delay, base);
        EXPECT_LE(delay, base + 1000);
        EXPECT_EQ(delay, twin.NextDelayMs());  // the same seed gives the same waits
    }
    // Nine waits were drawn, so Count reports nine; ResetDelay then brings the next base back to
    // 1000 ms.
    EXPECT_EQ(9, schedule.Count());
    schedule.ResetDelay();
    const int again = schedule.NextDelayMs();
    EXPECT_GE(again, 1000);
    EXPECT_LE(again, 2000);

    // With no jitter the doubling is exact: 10, 20, then 40 cut to the 35 cap. The expected 10
    // after a draw already made since the reset shows that SetTimes also restarts the doubling.
    NetNS::CReconnectSchedule::Times quick;
    quick.firstMs = 10;
    quick.capMs = 35;
    quick.jitterMs = 0;
    schedule.SetTimes(quick);
    std::vector<int> waits;
    for (int i = 0; i < 4; ++i) waits.push_back(schedule.NextDelayMs());
    EXPECT_EQ((std::vector<int>{10, 20, 35, 35}), waits);
}

// Calls posted by the action, on a clock the test moves.
struct FakeClock
{
    // One posted call: the wait it asked for, the task the test runs in place of the timer, and
    // whether the action cancelled it.
    struct Call
    {
        int delay;
        boost::function<void()> task;
        bool cancelled = false;
    };
    std::vector<Call> calls;
    void Install()
    {
        NetNS::CZVPrimaryTcpAction::Instance()->SetScheduler(
            [this](const boost::function<void()>& task, int delayMs)
            {
                calls.push_back({delayMs, task});
                // The handle is the call's 1-based position, so the first call gives 1 and the
                // handle is never zero; the cancel callback subtracts 1 to find the entry again.
                return reinterpret_cast<void*>(calls.size());
            },
            [this](void* handle) { calls[reinterpret_cast<size_t>(handle) - 1].cancelled = true; });
    }
};

class SignInTest : public ::testing::Test
{
protected:
    // The static keeps the temporary directory for the rest of the process. The derived suites
    // call this again but get the same directory, because the static is built only once.
    static void SetUpTestSuite()
    {
        static testsupport::TempDir home;
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    }
    // The action is a process-wide singleton, so each test installs a fresh fake clock and resets
    // the times and seed; otherwise an earlier test's SetTimes or jitter stream would leak into
    // the next.
    void SetUp() override
    {
        m_clock.Install();
        m_action->SetEndpoints(&m_nowhere);  // nothing configured: never dials
        NetNS::CReconnectSchedule::Times times;
        m_action->Schedule().SetTimes(times);
        m_action->Schedule().Seed(7);
    }
    // Tests hand SetClock lambdas that capture a local by reference; clearing the clock here stops
    // the action from reading that local after the test has returned.
    void TearDown() override
    {
        m_action->Stop();
        m_action->SetClock(nullptr);
    }

    FakeClock m_clock;
    ManagerNS::CEndpointSet m_nowhere;
    NetNS::CZVPrimaryTcpAction* m_action = NetNS::CZVPrimaryTcpAction::Instance();
};

// Uses the default times, which these bounds show start at 1000 ms with up to 1000 ms of jitter.
TEST_F(SignInTest, ReconnectsAreScheduledOnceAtATimeWithGrowingWaitsAndNotAfterStop)
{
    m_action->Init();
    m_action->OnDisconnected();
    // A reconnect is already pending, so the second disconnect posts nothing.
    m_action->OnDisconnected();  // one is pending: nothing more
    ASSERT_EQ(1u, m_clock.calls.size());
    EXPECT_GE(m_clock.calls[0].delay, 1000);
    EXPECT_LE(m_clock.calls[0].delay, 2000);
    m_clock.calls[0].task();  // the attempt runs (and fails at once: nothing configured)
    // The failed attempt counts, so the base doubles to 2000 and the wait lands in 2000 to 3000.
    m_action->OnDisconnected();
    ASSERT_EQ(2u, m_clock.calls.size());
    EXPECT_GE(m_clock.calls[1].delay, 2000);
    EXPECT_LE(m_clock.calls[1].delay, 3000);
    // A connection that held starts the waits afresh.
    int64_t now = 0;
    m_action->SetClock([&] { return now; });
    m_clock.calls[1].task();
    m_action->OnConnected();
    // Staying up exactly kHeldMs counts as held; the next test shows that kHeldMs - 1 does not.
    now += NetNS::CZVPrimaryTcpAction::kHeldMs;
    m_action->OnDisconnected();
    ASSERT_EQ(3u, m_clock.calls.size());
    EXPECT_LE(m_clock.calls[2].delay, 2000);
    // Stop cancels the pending attempt and forbids new ones until Init.
    m_action->Stop();
    // Stop reached the cancel callback for the attempt still waiting.
    EXPECT_TRUE(m_clock.calls[2].cancelled);
    m_action->OnDisconnected();
    EXPECT_EQ(3u, m_clock.calls.size());
    m_action->Init();
    m_action->OnDisconnected();
    EXPECT_EQ(4u, m_clock.calls.size());
}

// A service that accepts and drops at once: the waits grow to the cap as if
// no connection had been made. A sign-in, or a connection that stayed up,
// starts them afresh.
TEST_F(SignInTest, WaitsStartAfreshOnlyAfterTheSessionHeld)
{
    // Zero jitter makes every wait exact, so the whole sequence can be compared.
    NetNS::CReconnectSchedule::Times times;
    times.firstMs = 1000;
    times.capMs = 8000;
    times.jitterMs = 0;
    m_action->Schedule().SetTimes(times);
    int64_t now = 0;
    m_action->SetClock([&] { return now; });
    m_action->Init();
    std::vector<int> waits;
    // Each connection drops 1 ms short of being held, so the waits keep doubling: 1000, 2000,
    // 4000, 8000, then 8000 at the cap.
    for (int i = 0; i < 5; ++i)
    {
        m_action->OnConnected();
        now += NetNS::CZVPrimaryTcpAction::kHeldMs - 1;
        m_action->OnDisconnected();
        ASSERT_EQ(static_cast<size_t>(i + 1), m_clock.calls.size());
        waits.push_back(m_clock.calls.back().delay);
        // Running the posted attempt clears the pending one; without it, the next disconnect would
        // post nothing and the size check would fail.
        m_clock.calls.back().task();
    }
    EXPECT_EQ((std::vector<int>{1000, 2000, 4000, 8000, 8000}), waits);

    // Two separate ways to start the waits afresh: a sign-in with no time up, or a connection that
    // stayed up for kHeldMs.
    struct Row
    {
        const char* name;
        bool signedIn;
        int64_t upMs;
    } rows[] = {
        {"signed in", true, 0},
        {"up long enough", false, NetNS::CZVPrimaryTcpAction::kHeldMs},
    };
    for (const Row& row : rows)
    {
        m_action->OnConnected();
        if (row.signedIn)
            m_action->OnSignedIn();
        now += row.upMs;
        m_action->OnDisconnected();
        EXPECT_EQ(1000, m_clock.calls.back().delay) << row.name;
        m_clock.calls.back().task();
        // Dropped at once again: growing from there.
        m_action->OnConnected();
        m_action->OnDisconnected();
        // The clock is not moved, so this connection was up 0 ms and the waits grow again from
        // 1000 to 2000.
        EXPECT_EQ(2000, m_clock.calls.back().delay) << row.name;
        m_clock.calls.back().task();
    }
}

// A code sign-in asked for while unconnected is kept and posts exactly one reconnect.
TEST_F(SignInTest, LoginWhileDisconnectedIsKeptAndStartsAReconnect)
{
    m_action->Init();
    ManagerNS::CLoginManager::Instance()->LoginWithQELcode("lc0123");
    EXPECT_TRUE(m_action->HasKeptLogin());
    EXPECT_EQ(1u, m_clock.calls.size());
    EXPECT_EQ("lc0123", ManagerNS::CLoginManager::Instance()->GetLoginCode());
    // Not connected yet: nothing is sent and the request stays kept.
    EXPECT_FALSE(m_action->SendKeptLogin());
    EXPECT_TRUE(m_action->HasKeptLogin());
}

struct AutoLoginRow
{
    const char* name;
    // A negative age means the saved timestamp lies ahead of the manager's clock.
    int64_t age;  // seconds between the save and now
    bool autoLogin;
    int userId;
    bool signsIn;
};

class AutoLoginTest : public SignInTest, public ::testing::WithParamInterface<AutoLoginRow>
{
};

TEST_P(AutoLoginTest, SevenDayRule)
{
    const AutoLoginRow row = GetParam();
    // A fixed save time makes the manager's clock, saved + age, exact for every row.
    const int64_t saved = 1800000000;
    CLIENT::Data::LoginHistory history;
    auto* user = history.add_user();
    user->set_userid(row.userId);
    user->set_name("dummyname");
    user->set_autologin(row.autoLogin);
    user->set_accesstoken("at-saved");
    user->set_timestamp(saved);
    ASSERT_TRUE(
        HelperNS::CSaveProtocolFile().CreateEncrypted(PathNS::CPathManager::GetLoginHistoryFile(), history,
                                                      static_cast<int>(ManagerNS::__GetMachineUserID())));
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    // For example, "young" gives 1800000000 + 604799, one second short of seven days (604800 s),
    // and still signs in; the "sevenDays" row at exactly 604800 does not.
    login->SetClock([&] { return saved + row.age; });
    login->Init();
    ASSERT_TRUE(login->GetSavedLogin());
    m_action->Init();
    ASSERT_FALSE(m_action->HasKeptLogin());
    // Not connected: a login request is kept for the connection, which shows it was asked for.
    login->OnAuthConnected();
    // The rows show the rule: an age under 604800 s, or a timestamp no more than 86400 s ahead,
    // with automatic sign-in set and a nonzero user id.
    EXPECT_EQ(row.signsIn, m_action->HasKeptLogin());
}

// The name lambda turns each row's name into the test's name, so the names must be unique and made
// only of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Rows, AutoLoginTest,
                         ::testing::Values(AutoLoginRow{"young", 604799, true, 100001, true},
                                           AutoLoginRow{"sevenDays", 604800, true, 100001, false},
                                           AutoLoginRow{"hourAhead", -3600, true, 100001, true},
                                           AutoLoginRow{"dayAhead", -86400, true, 100001, true},
                                           AutoLoginRow{"tooFarAhead", -86401, true, 100001, false},
                                           AutoLoginRow{"notAuto", 10, false, 100001, false},
                                           AutoLoginRow{"noUser", 10, true, 0, false}),
                         [](const ::testing::TestParamInfo<AutoLoginRow>& info) { return info.param.name; });

// Every history file ever written is enciphered under this hash: a change
// would leave every saved login unreadable.
TEST(LoginHistoryKeyTest, HashAndStartValueStayFixed)
{
    EXPECT_EQ(0x2F1C5A37u, ManagerNS::__HashMachineUserText(""));
    EXPECT_EQ(0x12A7A178u, ManagerNS::__HashMachineUserText("a"));
    EXPECT_EQ(0x5B15EC7Du, ManagerNS::__HashMachineUserText("abc"));
    EXPECT_EQ(0xC3C97C76u, ManagerNS::__HashMachineUserText("0123456789abcdef0123456789abcdef:1000"));
    // Only checks that the machine value is nonzero, since the value itself differs from machine
    // to machine.
    EXPECT_NE(0u, ManagerNS::__GetMachineUserID());
}

// Every byte outside A–Z, a–z, 0–9 and -_.~ becomes an uppercase %XX, byte by byte, so the two
// UTF-8 bytes of é give two escapes.
TEST(UrlEncodeTest, KeepsUnreservedAndEncodesEverythingElse)
{
    EXPECT_EQ("ab%20%2F%C3%A9", ManagerNS::UrlEncode("ab /\xC3\xA9"));
    EXPECT_EQ("AZaz09-_.~", ManagerNS::UrlEncode("AZaz09-_.~"));
    EXPECT_EQ("sk%2Fa%2Bb%3D%3D", ManagerNS::UrlEncode("sk/a+b=="));
    // The explicit length 2 keeps the embedded NUL; built from the pointer alone, the string would
    // end before it.
    EXPECT_EQ("%00%FF", ManagerNS::UrlEncode(std::string("\0\xFF", 2)));
}

// 1 when djid is "20" and user_id matches, whether user_id is a string or a number; 0 when the
// reply reads but does not match; 2 when it does not parse or has no user_id.
TEST(WebReplyTest, DJStatusTable)
{
    struct Row
    {
        const char* body;
        int expected;
    } rows[] = {
        {R"({"djid":"20","user_id":"7"})", 1},
        {R"({"djid":"1","user_id":"7"})", 0},
        {R"({"djid":"20","user_id":"8"})", 0},
        {R"({"djid":"20","user_id":7})", 1},
        {"not json", 2},
        {R"({"djid":"20"})", 2},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, ManagerNS::__ParseDJId(7, row.body)) << row.body;
}

TEST(WebReplyTest, UserNameTable)
{
    std::wstring name = L"kept";
    // The name is written only for a list entry whose UserId matches; a mismatch, an empty list or
    // a reply that is not JSON leave it as it was.
    EXPECT_TRUE(ManagerNS::__ParseGetUserNameByID(
        7, R"({"UserInfoList":[{"UserId":7,"UserInfo":{"UserId":7,"Nickname":"Alice"}}]})", name));
    EXPECT_EQ(L"Alice", name);
    name = L"kept";
    EXPECT_FALSE(ManagerNS::__ParseGetUserNameByID(
        7, R"({"UserInfoList":[{"UserId":8,"UserInfo":{"UserId":8,"Nickname":"Bob"}}]})", name));
    EXPECT_EQ(L"kept", name);
    EXPECT_FALSE(ManagerNS::__ParseGetUserNameByID(7, R"({"UserInfoList":[]})", name));
    EXPECT_FALSE(ManagerNS::__ParseGetUserNameByID(7, "<html>", name));
    EXPECT_EQ(L"kept", name);
    int count = -1;
    // A readable reply with no follow_count still succeeds and sets the count to 0.
    EXPECT_TRUE(ManagerNS::__ParseMyFollowerInfo(R"({"other":1})", count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(ManagerNS::__ParseMyFollowerInfo(R"({"follow_count":57})", count));
    EXPECT_EQ(57, count);
    EXPECT_FALSE(ManagerNS::__ParseMyFollowerInfo("oops", count));
}

TEST(WebReplyTest, TopSpenderTable)
{
    UserInfoWrapperPtrList_t list;
    // An entry whose uid is not a number is still added, with id 0, so the list holds both
    // entries.
    ASSERT_TRUE(ManagerNS::__ParseTopSpender(
        R"({"ranks":[{"uid":5,"nickname":"Ann","icon":"http://127.0.0.1/a.png"},{"uid":"x"}]})", list));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(5, list[0]->GetUserId());
    EXPECT_EQ("Ann", list[0]->GetDisplayName());
    EXPECT_EQ(0, list[1]->GetUserId());
    list.clear();
    EXPECT_TRUE(ManagerNS::__ParseTopSpender(R"({"other":1})", list));
    EXPECT_TRUE(list.empty());
    // A top-level array is refused even though it is valid JSON.
    EXPECT_FALSE(ManagerNS::__ParseTopSpender("[]", list));
    EXPECT_FALSE(ManagerNS::__ParseTopSpender("<html>", list));
}

// Each web reply nested too deep or too large is refused without being read.
TEST(WebReplyTest, RepliesPastTheBoundsAreRefused)
{
    // Splices a key holding 300000 nested arrays in before the closing brace; the large variant
    // instead pads with kMaxJsonBytes characters, so the body goes past that limit by the rest of
    // the reply.
    const auto deep = [](const std::string& valid)
    { return valid.substr(0, valid.size() - 1) + R"(,"x":)" + std::string(300000, '[') + std::string(300000, ']') + "}"; };
    const auto large = [](const std::string& valid)
    { return valid.substr(0, valid.size() - 1) + R"(,"pad":")" + std::string(DataNS::kMaxJsonBytes, 'x') + "\"}"; };
    const std::string dj = R"({"djid":"20","user_id":"7"})";
    const std::string user = R"({"UserInfoList":[{"UserId":7,"UserInfo":{"UserId":7,"Nickname":"Alice"}}]})";
    const std::string follow = R"({"follow_count":57})";
    const std::string ranks = R"({"ranks":[{"uid":5,"nickname":"Ann"}]})";
    for (const auto& wrap : {std::function<std::string(const std::string&)>(deep),
                             std::function<std::string(const std::string&)>(large)})
    {
        // 2 is the result for a reply that cannot be read, the same as for a reply that is not
        // JSON.
        EXPECT_EQ(2, ManagerNS::__ParseDJId(7, wrap(dj)));
        std::wstring name = L"kept";
        EXPECT_FALSE(ManagerNS::__ParseGetUserNameByID(7, wrap(user), name));
        EXPECT_EQ(L"kept", name);
        int count = -1;
        EXPECT_FALSE(ManagerNS::__ParseMyFollowerInfo(wrap(follow), count));
        UserInfoWrapperPtrList_t list;
        EXPECT_FALSE(ManagerNS::__ParseTopSpender(wrap(ranks), list));
        EXPECT_TRUE(list.empty());
    }
    // The same replies within the bounds are read.
    EXPECT_EQ(1, ManagerNS::__ParseDJId(7, dj));
    int count = -1;
    EXPECT_TRUE(ManagerNS::__ParseMyFollowerInfo(follow, count));
    EXPECT_EQ(57, count);
}

// The own-user session as the processors feed it.
class MyInfoTest : public SignInTest
{
protected:
    // The session key holds '/', '+' and '=', so its encoded form shows the percent-encoding.
    void SignInAs(int userId, const std::string& nick)
    {
        ZVLAuth::S2C::TolvaneLoginReply reply;
        reply.set_userid(userId);
        reply.set_nickname(nick);
        reply.set_accesstoken("at-1");
        reply.set_sessionkey("sk/1+2=");
        reply.set_pimseltoken("ct-1");
        m_me->OnLogin(reply);
    }
    ManagerNS::CMyInfoManager* m_me = ManagerNS::CMyInfoManager::Instance();
};

TEST_F(MyInfoTest, BalanceArithmeticIs64BitAndRaisesOneEventPerChange)
{
    int raised = 0;
    boost::signals2::scoped_connection c = N::UpdateUserCurrencyNotifyManager().GetSignal().connect(
        [&](const userCurrencyWrapperPtr_t&) { ++raised; });
    struct Row
    {
        uint64_t gold;
        int amount;
        uint64_t expected;
    } rows[] = {
        {10, 5, 15},
        {3000000000ull, 5, 3000000005ull},  // above 2^31: no truncation
        {5, -10, 0},                        // never below 0
        {0, 0, 0},
    };
    for (const Row& row : rows)
    {
        ZVLAuth::S2C::UserCurrencyReply reply;
        reply.set_userid(7);
        reply.set_gold(row.gold);
        m_me->OnUserCurrencyReply(reply);
        // The pointer is taken before AddGold; the check after it is on this same object, which
        // shows the balance changes in place and is not replaced by a new object.
        const userCurrencyWrapperPtr_t held = m_me->GetCurrency();
        m_me->AddGold(row.amount);
        EXPECT_EQ(row.expected, held->GetGold()) << row.gold << " + " << row.amount;  // changed in place
    }
    // Eight is the total raised by the four rows' replies and AddGold calls together.
    EXPECT_EQ(8, raised);
}

TEST_F(MyInfoTest, FollowSetTitleFallbackAndSignOut)
{
    int following = -1;
    boost::signals2::scoped_connection c =
        N::UpdateFollowingNumNotifyManager().GetSignal().connect([&](const int& n) { following = n; });
    SignInAs(100001, "Somchai");
    ZVLAuth::S2C::UserFollowInfoReply follow;
    follow.set_version(1);
    // Id 5 arrives twice but counts once, so the count is two.
    for (int id : {5, 5, 9}) follow.add_followusers(id);
    m_me->OnUserFollowInfoReply(follow);
    EXPECT_EQ(2, following);
    EXPECT_EQ("sk%2F1%2B2%3D", m_me->GetEncodedSessionKey());
    EXPECT_EQ("Somchai", m_me->GetStreamTitle());  // no title saved yet: the nickname
    m_me->SetStreamTitle("Evening songs");
    EXPECT_EQ("Evening songs", m_me->GetStreamTitle());
    // The credentials go at sign-out; who it was stays for the windows.
    m_me->Logout();
    EXPECT_EQ(100001, m_me->GetUserId());
    EXPECT_EQ("", m_me->GetAccessToken());
    EXPECT_EQ("", m_me->GetSessionKey());
    EXPECT_EQ("", m_me->GetPimselToken());
    EXPECT_EQ("", m_me->GetEncodedSessionKey());
    // The title was written to the settings file, where the next sign-in reads it.
    CLIENT::Data::MySetting saved;
    ASSERT_TRUE(HelperNS::COpenProtocolFile().Open(PathNS::CPathManager::GetUserSettingFile(), saved));
    EXPECT_EQ("Evening songs", saved.streamtitle());
    // The next sign-in, even as another user, reads the title back from the settings file.
    SignInAs(100002, "Malee");
    EXPECT_EQ("Evening songs", m_me->GetStreamTitle());
}
// The settings file is read on the worker and handed over later, never while a
// sign-in is handled; what is set before it arrives wins over the file.
TEST_F(MyInfoTest, SettingsAreReadOnAWorkerAndChangesMadeMeanwhileWin)
{
    // Set before Init, so the file's title, handed over later, replaces it.
    m_me->SetStreamTitle("Before");
    CLIENT::Data::MySetting onDisk;
    onDisk.set_streamtitle("From disk");
    onDisk.set_coverphotopath("disk.png");
    onDisk.set_coverphotofid("disk-fid");
    ASSERT_TRUE(HelperNS::CSaveProtocolFile().Create(PathNS::CPathManager::GetUserSettingFile(), onDisk));
    // Init starts the read of the settings file on the worker.
    m_me->Init();
    // Let the worker's read finish while the GUI thread's queue does not run.
    std::mutex lock;
    std::condition_variable changed;
    bool read = false;
    AppTaskManager().IPCCall(
        [&]
        {
            std::lock_guard<std::mutex> hold(lock);
            read = true;
            changed.notify_all();
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        // This thread blocks on the condition variable, so nothing queued to it runs while the
        // worker finishes; the wait gives up after 20 seconds.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return read; }));
    }
    EXPECT_EQ("Before", m_me->GetStreamTitle());
    // A sign-in now does not read the file either.
    SignInAs(100001, "Somchai");
    EXPECT_EQ("Before", m_me->GetStreamTitle());
    m_me->SetCoverPhoto("mine.png", "mine-fid");
    // Pumping the queue delivers the file's contents. The title takes the file's value, but the
    // cover photo set after Init survives the hand-over.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_me->GetStreamTitle() == "From disk"; }));
    EXPECT_EQ("mine.png", m_me->GetCoverPhotoPath());
    EXPECT_EQ("mine-fid", m_me->GetCoverPhotoFid());
    // Both are on disk for the next run.
    CLIENT::Data::MySetting saved;
    ASSERT_TRUE(HelperNS::COpenProtocolFile().Open(PathNS::CPathManager::GetUserSettingFile(), saved));
    EXPECT_EQ("From disk", saved.streamtitle());
    EXPECT_EQ("mine.png", saved.coverphotopath());
}
}  // namespace
