// The login manager's session decisions, with the authentication connection
// never connected (nothing configured): a request it would send is kept for the
// connection, which shows what was asked for. The manager's state lasts the
// process and a sign-out switches automatic sign-in off for good, so the tests
// of this program run in the order written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "ClientConfigProtocol.pb.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/ProtocolFile.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "support/TempDir.h"

namespace
{
class LoginSessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static testsupport::TempDir home;
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    }
    void SetUp() override
    {
        // Reconnect waits never run: posted calls are only counted.
        m_action->SetScheduler([](const boost::function<void()>&, int) { return reinterpret_cast<void*>(1); },
                               [](void*) {});
        m_action->SetEndpoints(&m_nowhere);
    }
    void TearDown() override { m_action->Stop(); }

    // A saved login the automatic sign-in would use.
    static void SaveUsableLogin()
    {
        CLIENT::Data::LoginHistory history;
        auto* user = history.add_user();
        user->set_userid(100002);
        user->set_name("dummyname");
        user->set_autologin(true);
        user->set_accesstoken("at-saved");
        user->set_timestamp(static_cast<int64_t>(time(nullptr)) - 60);
        ASSERT_TRUE(HelperNS::CSaveProtocolFile().CreateEncrypted(
            PathNS::CPathManager::GetLoginHistoryFile(), history,
            static_cast<int>(ManagerNS::__GetMachineUserID())));
    }

    ManagerNS::CEndpointSet m_nowhere;
    NetNS::CZVPrimaryTcpAction* m_action = NetNS::CZVPrimaryTcpAction::Instance();
    ManagerNS::CLoginManager* m_login = ManagerNS::CLoginManager::Instance();
};

// The connection dropped between its "connected" and the handler: the web
// sign-in asked for meanwhile is still kept and must not give way to the
// saved token.
TEST_F(LoginSessionTest, AutomaticSignInGivesWayToAKeptWebSignInAndEndsWithALoginError)
{
    ASSERT_TRUE(m_login->IsAutoLoginAllowed()) << "runs before any sign-out of this program";
    SaveUsableLogin();
    m_login->Init();
    ASSERT_TRUE(m_login->GetSavedLogin());
    m_action->Init();
    m_login->LoginWithQELcode("lc-web");
    ASSERT_TRUE(m_action->HasKeptCodeLogin());
    m_login->OnAuthConnected();
    EXPECT_TRUE(m_action->HasKeptCodeLogin());
    EXPECT_FALSE(m_login->IsLoggedIn());

    // Without a kept sign-in the saved login is used...
    m_action->Stop();
    m_action->Init();
    m_login->OnAuthConnected();
    EXPECT_TRUE(m_action->HasKeptLogin());
    EXPECT_FALSE(m_action->HasKeptCodeLogin());
    // ...but not after a refused sign-in: automatic sign-in is off from then on.
    m_action->Stop();
    m_action->Init();
    N::KestovaLoginErrorNotifyManager().Notify();
    m_login->OnAuthConnected();
    EXPECT_FALSE(m_action->HasKeptLogin());
    EXPECT_FALSE(m_login->IsAutoLoginAllowed());
}

TEST_F(LoginSessionTest, CheckLoginKeepsTheLastActionWhileSignedOut)
{
    std::vector<std::string> ran;
    EXPECT_FALSE(m_login->CheckLogin([&] { ran.push_back("first"); }));
    EXPECT_FALSE(m_login->CheckLogin([&] { ran.push_back("second"); }));
    EXPECT_TRUE(ran.empty());
    m_login->OnLogin();
    EXPECT_EQ(std::vector<std::string>{"second"}, ran);
    // Signed in: true, and the manager never runs the action itself.
    EXPECT_TRUE(m_login->CheckLogin([&] { ran.push_back("third"); }));
    m_login->OnLogin();
    EXPECT_EQ(std::vector<std::string>{"second"}, ran);
}

// Signed in, the connection comes back and the sign-in again cannot go out
// (no token) or is refused: the session ends as a sign-out ends it.
TEST_F(LoginSessionTest, SignInAgainThatCannotSucceedEndsTheSession)
{
    int logouts = 0;
    boost::signals2::scoped_connection c =
        N::KestovaLogoutNotifyManager().GetSignal().connect([&] { ++logouts; });
    struct Row
    {
        const char* name;
        std::function<void()> refuse;
    };
    const Row rows[] = {
        {"refused", [] { N::KestovaLoginErrorNotifyManager().Notify(); }},
        {"no token", [this] { m_login->OnAuthConnected(); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_action->Init();
        m_login->OnLogin();
        ASSERT_TRUE(m_login->IsLoggedIn());
        ASSERT_TRUE(ManagerNS::CMyInfoManager::Instance()->GetAccessToken().empty());
        const int before = logouts;
        row.refuse();
        EXPECT_FALSE(m_login->IsLoggedIn());
        EXPECT_TRUE(m_login->IsSessionRefused());
        EXPECT_EQ(before + 1, logouts);
        // Nothing waits to be sent, and a further "connected" signs nobody in.
        EXPECT_FALSE(m_action->HasKeptLogin());
        EXPECT_FALSE(m_login->CheckLogin([] {}));
        m_login->OnAuthConnected();
        EXPECT_FALSE(m_action->HasKeptLogin());
        EXPECT_FALSE(m_login->IsLoggedIn());
    }
    // A sign-out of the user's own is no refusal.
    m_login->OnLogin();
    EXPECT_FALSE(m_login->IsSessionRefused());
    m_login->Logout();
    EXPECT_FALSE(m_login->IsSessionRefused());
}
}  // namespace
