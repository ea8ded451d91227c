// The whole program inside this test process, live against the service lab,
// when the service goes away for longer than the show can wait: the lab is
// stopped while the broadcaster is live, the show ends, the lab comes back on
// the same state folder and ports, the program signs in again by itself, and
// then the home page takes clicks again and going live works as before.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/GUI/src/broadcast/VideoStreamingForm.h"
#include "src/GUI/src/home/HomePageForm.h"
#include "src/GUI/src/shell/MainWindow.h"
#include "src/GUI/src/shell/PCApplication.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "GoLiveSteps.h"
#include "LabProgramMain.h"
#include "ShellTestSupport.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace
{
using testsupport::PumpUntil;

const int kSinger = 100001;
// How often a wait asks the lab.
constexpr std::chrono::milliseconds kLabPoll{50};
// The lab as it was started, and the one started again in its place.
corvane::test::LabProcess* g_firstLab = nullptr;
std::unique_ptr<corvane::test::LabProcess> g_labAgain;
corvane::test::LabProcess* g_lab = nullptr;
testsupport::TempDir* g_scratch = nullptr;

rapidjson::Document LabJson(const std::string& path) { return shelltest::LabJson(*g_lab, path); }

// A condition that asks the lab (or starts it) at most once per `step`,
// while the event loop keeps running between the checks.
std::function<bool()> AtMostEvery(std::chrono::milliseconds step, std::function<bool()> condition)
{
    auto next = std::make_shared<std::chrono::steady_clock::time_point>();
    return [step, condition, next]
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < *next)
            return false;
        *next = now + step;
        return condition();
    };
}

MainWindow* Window() { return g_pMainWindow; }
ManagerNS::CChannelManager* Channel() { return ManagerNS::CChannelManager::Instance(); }

int LivePublishes() { return shelltest::RunningPublishes(LabJson("/control/rtmp")); }

// A connection of the lab's authentication server signed in as the singer.
bool SignedInAtTheLab()
{
    const rapidjson::Document doc = LabJson("/control/connections?server=auth");
    if (doc.IsObject() && doc.HasMember("connections"))
        for (const auto& c : doc["connections"].GetArray())
            if (c.HasMember("user_id") && c["user_id"].IsInt() && c["user_id"].GetInt() == kSinger)
                return true;
    return false;
}

// The widget a click at the go-live button's centre lands on, as the window
// routes a real click: whatever lies on top there takes it.
QWidget* UnderTheGoLiveButton()
{
    auto* button = Window()->HomePage()->findChild<QPushButton*>("myChannelButton");
    if (button == nullptr || !button->isVisible())
        return nullptr;
    return Window()->childAt(button->mapTo(Window(), button->rect().center()));
}

// Goes live with a real click on the home page's go-live button.
void GoLiveByClick(const char* title)
{
    ASSERT_EQ(0, Window()->CurrentPage());
    auto* button = Window()->HomePage()->findChild<QPushButton*>("myChannelButton");
    ASSERT_NE(nullptr, button);
    const QPoint at = button->mapTo(Window(), button->rect().center());
    bool dialogSeen = false;
    shelltest::AnswerCoverDialog(shelltest::WriteCoverPicture(*g_scratch / "cover.png"), title, &dialogSeen);
    testsupport::SendMouse(Window(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    testsupport::SendMouse(Window(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(PumpUntil([] { return Window()->CurrentPage() == 1; }, std::chrono::seconds(90)));
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(Channel()->IsInMyChannel());
    EXPECT_TRUE(PumpUntil(AtMostEvery(kLabPoll, [] { return LivePublishes() == 1; }), std::chrono::seconds(60)));
    EXPECT_TRUE(PumpUntil([] { return !Window()->Overlay()->isVisible(); }));
}

void SignsInAndGoesLive()
{
    ASSERT_NE(nullptr, Window());
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    ASSERT_TRUE(
        PumpUntil([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }, std::chrono::seconds(60)));
    login->LoginWithQELcode(g_lab->SignInCode(kSinger));
    ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn(); }, std::chrono::seconds(60)));
    ASSERT_NO_FATAL_FAILURE(GoLiveByClick("Before the outage"));
}

// The lab's ports as command-line arguments, to start it again on the same ones.
std::vector<std::string> SamePorts()
{
    std::vector<std::string> args;
    const rapidjson::Document status = LabJson("/control/status");
    if (status.IsObject() && status.HasMember("ports"))
        for (const auto& port : status["ports"].GetObject())
        {
            args.push_back(std::string("--") + port.name.GetString() + "-port");
            args.push_back(std::to_string(port.value.GetInt()));
        }
    return args;
}

void TheServiceGoesAwayAndTheShowEnds(std::vector<std::string>* ports)
{
    ASSERT_TRUE(Channel()->IsInMyChannel());
    *ports = SamePorts();
    ASSERT_NE(ports->end(), std::find(ports->begin(), ports->end(), "--auth-port"))
        << "the lab's status named no ports";
    EXPECT_EQ(0, g_lab->Stop());
    // The engine and the channel connection try for a while, then the show
    // ends and the home page is back.
    ASSERT_TRUE(PumpUntil([] { return Window()->CurrentPage() == 0 && !Channel()->IsInChannel(); },
                          std::chrono::seconds(180)));
    testsupport::SaveScreenshot(Window(), "outage_show_ended");
}

// `session`: the program's session key from before the outage.
void TheServiceComesBackAndTheHomePageTakesClicks(const std::vector<std::string>& ports,
                                                  const std::string& session)
{
    corvane::test::LabProcess::Options again;
    again.state = g_firstLab->StateFolder();
    again.extraArgs = ports;
    // On a busy machine another socket may hold one of the freed ports for a
    // moment: the lab then ends at once and is started again.
    std::string why;
    ASSERT_TRUE(PumpUntil(AtMostEvery(std::chrono::milliseconds(500),
                                      [&]
                                      {
                                          try
                                          {
                                              g_labAgain.reset(new corvane::test::LabProcess(again));
                                              return true;
                                          }
                                          catch (const std::exception& e)
                                          {
                                              why = e.what();
                                              return false;
                                          }
                                      }),
                          std::chrono::seconds(60)))
        << why;
    g_lab = g_labAgain.get();
    // The program finds the service again and signs in with its token.
    ASSERT_TRUE(PumpUntil(AtMostEvery(kLabPoll, SignedInAtTheLab), std::chrono::seconds(180)));
    // The lab counts the sign-in before its answer is out, and the program
    // stays signed in through the outage: its new session shows the answer came.
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            const std::string now = ManagerNS::CMyInfoManager::Instance()->GetSessionKey();
            return !now.empty() && now != session;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(ManagerNS::CLoginManager::Instance()->IsLoggedIn());
    testsupport::SaveScreenshot(Window(), "outage_service_back");

    EXPECT_FALSE(Window()->Overlay()->isVisible());
    QWidget* under = UnderTheGoLiveButton();
    ASSERT_NE(nullptr, under);
    ASSERT_TRUE(under->objectName() == "myChannelButton")
        << "a click on the go-live button lands on \"" << under->objectName().toStdString() << "\"";
    ASSERT_NO_FATAL_FAILURE(GoLiveByClick("After the outage"));
    testsupport::SaveScreenshot(Window(), "outage_live_again");

    // And the show ends as the user asks.
    testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "okButton"); });
    EXPECT_TRUE(Window()->BroadcastPage()->LeaveChannel(false));
    EXPECT_TRUE(PumpUntil([] { return Window()->CurrentPage() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(PumpUntil(AtMostEvery(kLabPoll, [] { return LivePublishes() == 0; }), std::chrono::seconds(30)));
    EXPECT_FALSE(Window()->Overlay()->isVisible());
}

TEST(ProgramOutage, ServiceGoneLongerThanTheShowCanWaitThenBack)
{
    std::vector<std::string> ports;
    ASSERT_NO_FATAL_FAILURE(SignsInAndGoesLive());
    const std::string session = ManagerNS::CMyInfoManager::Instance()->GetSessionKey();
    ASSERT_FALSE(session.empty());
    ASSERT_NO_FATAL_FAILURE(TheServiceGoesAwayAndTheShowEnds(&ports));
    ASSERT_NO_FATAL_FAILURE(TheServiceComesBackAndTheHomePageTakesClicks(ports, session));
}
}  // namespace

int main(int argc, char** argv)
{
    shelltest::LabProgramRun run;
    run.scratchName = "corvane-outage";
    run.begin = [](corvane::test::LabProcess& lab, testsupport::TempDir& scratch)
    {
        g_firstLab = &lab;
        g_lab = &lab;
        g_scratch = &scratch;
    };
    run.end = [](int exitCode, const std::string&)
    {
        g_lab = nullptr;
        // The lab started again uses the first one's folder, which goes with the first.
        g_labAgain.reset();
        if (exitCode == 0)
            return 0;
        fprintf(stderr, "FAILED after the event loop: exit code %d\n", exitCode);
        return 1;
    };
    return shelltest::RunLabProgramMain(argc, argv, run);
}
