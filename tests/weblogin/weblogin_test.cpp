// The web sign-in window in a real browser view on a private X server: the
// lab's sign-in form filled and submitted, the code handed to the login
// manager and the lab signing the user in; redirects to the client's address
// that come from elsewhere or carry no code; certificates accepted only from
// the configured CA; the sign-out page loaded once at sign-out, and the
// profile's cookies gone afterwards; the window a refused session offers ends
// on the sign-in form.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestServer.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/singer/SingerInfoPanel.h"
#include "src/GUI/src/web/ClientSchemeHandler.h"
#include "src/GUI/src/web/WebLoginForm.h"
#include "src/GUI/src/web/WebLoginPage.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/LabProcess.h"
#include "support/LabTestMain.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/WindowTestKit.h"

namespace
{
using corvane::test::Route;
using corvane::test::TestServer;
using testsupport::PumpUntil;

corvane::test::LabProcess* g_lab = nullptr;

// Sign-in site requests the lab journaled whose target starts with `prefix`.
std::vector<std::string> SignInTargets(const std::string& prefix)
{
    std::string reply;
    g_lab->Control("GET", "/control/journal?server=signin&kind=http", "", &reply);
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    std::vector<std::string> out;
    if (doc.IsObject() && doc.HasMember("entries"))
        for (const auto& e : doc["entries"].GetArray())
        {
            const std::string target = e["target"].GetString();
            if (target.compare(0, prefix.size(), prefix) == 0)
                out.push_back(target);
        }
    return out;
}

// Waits for the view's next finished load; its outcome.
class LoadWatch
{
public:
    explicit LoadWatch(QWebEngineView* view) : m_spy(view, &QWebEngineView::loadFinished) {}
    bool Next(bool* ok)
    {
        const int want = m_seen + 1;
        if (!PumpUntil([&] { return m_spy.count() >= want; }, std::chrono::seconds(30)))
            return false;
        *ok = m_spy.at(m_seen).at(0).toBool();
        m_seen = want;
        return true;
    }
    void Skip() { m_seen = m_spy.count(); }

private:
    QSignalSpy m_spy;
    int m_seen = 0;
};

std::string Html(const std::string& body) { return "<html><body>" + body + "</body></html>"; }

Route Page(const std::string& body)
{
    Route r;
    r.body = Html(body);
    r.contentType = "text/html";
    return r;
}

Route Redirect(const std::string& to)
{
    Route r;
    r.status = 302;
    r.location = to;
    return r;
}

class WebLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        form.reset(new WebLoginForm(nullptr));
        codes.reset(new QSignalSpy(form->findChild<WebLoginPage*>(), &WebLoginPage::LoginSucc));
        loads.reset(new LoadWatch(form->View()));
    }
    void TearDown() override
    {
        loads.reset();
        codes.reset();
        form.reset();
    }

    // A sign-in site of the test's own on https, trusted through `caFile`.
    void UseSite(const TestServer& site, const std::string& caFile)
    {
        std::map<ManagerNS::Endpoint, std::string> entries;
        entries[ManagerNS::Endpoint::SignIn] = "https://127.0.0.1:" + std::to_string(site.Port());
        entries[ManagerNS::Endpoint::CaFile] = caFile;
        endpoints = ManagerNS::CEndpointSet(entries);
        form->SetEndpoints(&endpoints);
    }

    std::unique_ptr<WebLoginForm> form;
    std::unique_ptr<QSignalSpy> codes;
    std::unique_ptr<LoadWatch> loads;
    ManagerNS::CEndpointSet endpoints;
};

TEST_F(WebLoginTest, LabFormSignsInAndSignOutLoadsTheSignOutPageOnce)
{
    ProcessorNS::RegisterProcessors();
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    login->Init();
    NetNS::CZVPrimaryTcpAction::Instance()->Init();
    ASSERT_TRUE(PumpUntil([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }));
    g_lab->Control("DELETE", "/control/journal");

    form->Login();
    bool ok = false;
    ASSERT_TRUE(loads->Next(&ok));
    ASSERT_TRUE(ok) << "the lab's sign-in page did not load";
    EXPECT_TRUE(form->isVisible());
    // Signing in loads no sign-out page.
    EXPECT_TRUE(SignInTargets("/oauth/logout").empty());
    EXPECT_EQ(1u, SignInTargets("/oauth/login?platform=2&client_id=74442").size());
    form->move(40, 40);
    PumpUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); });
    testsupport::PumpFor(std::chrono::milliseconds(500));
    QGuiApplication::primaryScreen()->grabWindow(0, 40, 40, form->width(), form->height()).save(
        testsupport::ScreensFolder() + "/web_login.png");

    form->View()->page()->runJavaScript(
        "document.getElementById('username').value='somchai';"
        "document.getElementById('password').value='lab-pass-1';"
        "document.getElementById('submit').click();");
    ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn(); }, std::chrono::seconds(30)));
    ASSERT_EQ(1, codes->count());
    const std::string code = codes->at(0).at(0).toString().toStdString();
    EXPECT_EQ(0u, code.find("lc"));
    EXPECT_EQ(code, login->GetLoginCode());
    EXPECT_EQ(100001, ManagerNS::CMyInfoManager::Instance()->GetUserId());
    EXPECT_FALSE(form->isVisible());

    const std::string token = ManagerNS::CMyInfoManager::Instance()->GetAccessToken();
    ASSERT_FALSE(token.empty());
    loads->Skip();
    login->Logout();
    ASSERT_TRUE(loads->Next(&ok));
    const std::vector<std::string> signOut = SignInTargets("/oauth/logout");
    ASSERT_EQ(1u, signOut.size());
    EXPECT_EQ("/oauth/logout?access_token=" + ManagerNS::UrlEncode(token), signOut[0]);
    EXPECT_FALSE(form->isVisible());
    NetNS::CZVPrimaryTcpAction::Instance()->Stop();
}

TEST_F(WebLoginTest, RedirectsFromElsewhereOrWithoutACodeAreIgnored)
{
    corvane::test::TestCa ca;
    TestServer site(ca.leafCert, ca.leafKey);
    TestServer other;
    site.SetRoute("/oauth/login", Page("<p>sign in</p>"));
    site.SetRoute("/nocode", Redirect("qel10088://?state=1"));
    site.SetRoute("/emptycode", Redirect("qel10088://?code=&state=1"));
    site.SetRoute("/code", Redirect("qel10088://?code=lc%2B42&state=7"));
    other.SetRoute("/bounce", Redirect("qel10088://?code=stolen"));
    other.SetRoute("/script", Page("<script>location.href='qel10088://?code=scripted';</script>"));
    site.SetRoute("/forged", Redirect("qel10088://?code=forged"));
    other.SetRoute("/tosite", Page("<script>location.href='" + site.Url("/forged") + "';</script>"));
    UseSite(site, ca.caCert);
    WebLoginPage* page = form->findChild<WebLoginPage*>();
    QWebEngineView* view = form->View();
    bool ok = false;

    // Each step starts on the sign-in page and goes where a page would send it.
    const struct
    {
        const char* what;
        std::string script;
    } ignored[] = {
        {"the site's redirect without a code", "location.href='/nocode';"},
        {"the site's redirect with an empty code", "location.href='/emptycode';"},
        {"another site's redirect, reached from the sign-in page",
         "location.href='" + other.Url("/bounce") + "';"},
        {"another site's page sending the browser there", "location.href='" + other.Url("/script") + "';"},
        {"the site's redirect, started by another site's page", "location.href='" + other.Url("/tosite") + "';"},
    };
    for (const auto& step : ignored)
    {
        form->Login();
        ASSERT_TRUE(loads->Next(&ok) && ok) << step.what;
        const int caught = page->ClientAddressesCaught();
        view->page()->runJavaScript(QString::fromStdString(step.script));
        ASSERT_TRUE(PumpUntil([&] { return page->ClientAddressesCaught() == caught + 1; })) << step.what;
        loads->Skip();
        EXPECT_EQ(0, codes->count()) << step.what;
    }
    EXPECT_EQ(1u, site.CountFor("/nocode"));
    EXPECT_EQ(1u, other.CountFor("/bounce"));
    EXPECT_EQ(1u, site.CountFor("/forged"));
    EXPECT_TRUE(form->isVisible());

    // The same site's redirect with a code: only the "code" item, decoded.
    form->Login();
    ASSERT_TRUE(loads->Next(&ok) && ok);
    view->page()->runJavaScript("location.href='/code';");
    ASSERT_TRUE(PumpUntil([&] { return codes->count() == 1; }));
    EXPECT_EQ(QStringLiteral("lc+42"), codes->at(0).at(0).toString());
    EXPECT_EQ("lc+42", ManagerNS::CLoginManager::Instance()->GetLoginCode());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WebLoginTest, ACertificateErrorIsForgivenOnlyForTheConfiguredCa)
{
    corvane::test::TestCa ca;
    corvane::test::TestCa stranger;
    const std::string labCa = ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::CaFile);
    const struct
    {
        const char* what;
        std::string cert, key, caFile;
        bool loads;
    } cases[] = {
        {"signed by the configured CA", ca.leafCert, ca.leafKey, ca.caCert, true},
        {"signed by a CA other than the configured one", ca.leafCert, ca.leafKey, labCa, false},
        {"another CA's certificate", stranger.leafCert, stranger.leafKey, ca.caCert, false},
        {"self-signed", ca.selfSignedCert, ca.selfSignedKey, ca.caCert, false},
        {"expired", ca.expiredCert, ca.expiredKey, ca.caCert, false},
        {"for another name", ca.wrongNameCert, ca.wrongNameKey, ca.caCert, false},
        {"with no CA configured", ca.leafCert, ca.leafKey, "", false},
    };
    for (const auto& c : cases)
    {
        TestServer site(c.cert, c.key);
        site.SetRoute("/oauth/login", Page("<p id='form'>sign in</p>"));
        // A fresh window each time: the browser engine remembers a forgiven
        // certificate for the life of the profile.
        TearDown();
        SetUp();
        UseSite(site, c.caFile);
        form->Login();
        bool ok = false;
        ASSERT_TRUE(loads->Next(&ok)) << c.what;
        EXPECT_EQ(c.loads, ok) << c.what;
        EXPECT_EQ(c.loads ? 1u : 0u, site.CountFor("/oauth/login")) << c.what;
    }
}

// True when the page in the view is the sign-in form (asked of the page itself).
bool ShowsSignInForm(QWebEngineView* view)
{
    int answer = -1;
    view->page()->runJavaScript(
        "location.pathname === '/oauth/login' && document.getElementById('username') !== null",
        [&](const QVariant& v) { answer = v.toBool() ? 1 : 0; });
    // Bounded: an answer lost to a page that goes counts as no.
    PumpUntil([&] { return answer >= 0; }, std::chrono::seconds(10));
    return answer == 1;
}

// Signed in, the connection drops and the service refuses the sign-in again.
// The broadcaster panel, built before the window as in the main window, offers
// the window on the one sign-out event, and the window then loads the sign-out
// page: what the user is left with is the sign-in form, and it signs in.
TEST(WebLoginRefusedSession, OfferedWindowShowsTheSignInFormAfterTheSignOutPage)
{
    ProcessorNS::RegisterProcessors();
    testsupport::LoadStringTablesOnce();
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    login->Init();
    NetNS::CZVPrimaryTcpAction::Instance()->Init();
    ASSERT_TRUE(PumpUntil([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }));
    SingerInfoPanel panel(nullptr);
    panel.show();
    WebLoginForm form(nullptr);
    int offered = 0;
    WebLoginNS::SetShowWebLogin(
        [&]
        {
            ++offered;
            form.Login();
            form.raise();
        });
    // Each finished load and whether it loaded.
    std::vector<bool> finished;
    QObject::connect(form.View(), &QWebEngineView::loadFinished, [&](bool ok) { finished.push_back(ok); });

    login->LoginWithQELcode(g_lab->SignInCode(100001));
    ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(form.isVisible());
    g_lab->Control(
        "POST", "/control/faults",
        R"({"server":"auth","action":"reply","match":9,"count":1,"message":{"UserId":0,"ResultCode":1}})");
    g_lab->Control("DELETE", "/control/journal");
    // The client counts itself connected a moment before the lab counts the
    // connection: the drop is asked again until it closed one.
    ASSERT_TRUE(PumpUntil(
        []
        {
            std::string reply;
            g_lab->Control("POST", "/control/drop", R"({"server":"auth","connection":0})", &reply);
            rapidjson::Document answer;
            answer.Parse(reply.c_str());
            return answer.IsObject() && answer.HasMember("closed") && answer["closed"].IsInt() &&
                   answer["closed"].GetInt() > 0;
        }));
    ASSERT_TRUE(PumpUntil([&] { return !login->IsLoggedIn(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(login->IsSessionRefused());
    EXPECT_EQ(1, offered);
    EXPECT_TRUE(form.isVisible());

    // The view ends on the sign-in form, and the sign-out page reached the service.
    ASSERT_TRUE(PumpUntil([&] { return ShowsSignInForm(form.View()); }, std::chrono::seconds(30)))
        << "the view shows " << form.View()->url().path().toStdString() << " after " << finished.size()
        << " loads";
    EXPECT_EQ(1u, SignInTargets("/oauth/logout").size());

    // The form offered is the one that signs the user in again.
    form.View()->page()->runJavaScript("document.getElementById('username').value='somchai';"
                                       "document.getElementById('password').value='lab-pass-1';"
                                       "document.getElementById('submit').click();");
    EXPECT_TRUE(PumpUntil([&] { return login->IsLoggedIn(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(1, offered);
    WebLoginNS::SetShowWebLogin(nullptr);
    login->Logout();
    NetNS::CZVPrimaryTcpAction::Instance()->Stop();
}

// The window may go at once after sign-out (the program quits): nothing the
// sign-out started in the browser engine may still be running on its profile.
TEST_F(WebLoginTest, WindowClosedRightAfterSignOutEndsCleanly)
{
    corvane::test::TestCa ca;
    TestServer site(ca.leafCert, ca.leafKey);
    site.SetRoute("/oauth/login", Page("<p>sign in</p>"));
    site.SetRoute("/oauth/logout", Page("<p>Signed out</p>"));
    for (int round = 0; round < 12; ++round)
    {
        UseSite(site, ca.caCert);
        bool ok = false;
        form->Login();
        ASSERT_TRUE(loads->Next(&ok) && ok) << round;
        N::KestovaLogoutNotifyManager().Notify();
        ASSERT_TRUE(loads->Next(&ok) && ok) << round;
        TearDown();
        SetUp();
    }
    EXPECT_EQ(12u, site.CountFor("/oauth/logout"));
}

TEST_F(WebLoginTest, SignOutClearsTheProfilesCookies)
{
    corvane::test::TestCa ca;
    TestServer site(ca.leafCert, ca.leafKey);
    site.SetRoute("/oauth/login", Page("<script>document.cookie='sid=s1; path=/; max-age=3600';</script>"));
    site.SetRoute("/oauth/logout", Page("<p>Signed out</p>"));
    site.SetRoute("/probe", Page("<p>probe</p>"));
    UseSite(site, ca.caCert);
    auto cookieOf = [&](const std::string& path)
    {
        std::string cookie = "<none>";
        for (const auto& r : site.Requests())
            if (r.path == path)
                cookie = r.Header("Cookie");
        return cookie;
    };
    bool ok = false;
    form->Login();
    ASSERT_TRUE(loads->Next(&ok) && ok);
    form->View()->setUrl(QUrl(QString::fromStdString(site.Url("/probe"))));
    ASSERT_TRUE(loads->Next(&ok) && ok);
    EXPECT_EQ("sid=s1", cookieOf("/probe"));

    // The event comes from another thread: the window moves it to its own.
    testsupport::RaiseOnOtherThread([] { N::KestovaLogoutNotifyManager().Notify(); });
    ASSERT_TRUE(loads->Next(&ok));
    EXPECT_EQ(1u, site.CountFor("/oauth/logout"));
    // The store forgets on its own schedule; each probe is a new address, so
    // none is answered from the browser's cache.
    int probe = 0;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            form->View()->setUrl(QUrl(QString::fromStdString(site.Url("/probe?n=" + std::to_string(++probe)))));
            bool loaded = false;
            return loads->Next(&loaded) && cookieOf("/probe").empty();
        },
        std::chrono::seconds(30)))
        << cookieOf("/probe");
    EXPECT_EQ(1u, site.CountFor("/oauth/logout"));
}
}  // namespace

int main(int argc, char** argv)
{
    testsupport::XvfbDisplay display;
    if (!testsupport::StartPrivateDisplay(display))
        return 1;
    return testsupport::RunTestsWithLab(argc, argv, "weblogin-home", g_lab,
                                        [&](int&, char**)
                                        {
                                            testsupport::PointQtAtDisplay(display.Display());
                                            // What the window decides shows in the test's output.
                                            CLogger::Instance().SetOutput(std::string(), LOG_LEVEL_INFO, 0);
                                            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
                                            ClientSchemeHandler::RegisterScheme();
                                            testsupport::GuiApp();
                                            return std::unique_ptr<QCoreApplication>();
                                        });
}
