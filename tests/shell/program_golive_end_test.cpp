// The whole program inside this test process, against the service lab: a
// go-live that ends while the streaming engine still makes its first
// connection. The lab's RTMP ingest (its nginx) is stopped, so the engine's
// handshake waits on it; the go-live then ends (the channel connection is
// dropped, or the channel server reports the account signed in elsewhere),
// the ingest goes on, and the connecting box times out. Nothing may publish
// the camera after that, and the next go-live publishes a run of its own.
// When the service ends the session with a box (signed in elsewhere, kicked,
// put out), the camera is off the air before the box opens, connecting or live.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <QLabel>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "src/GUI/src/broadcast/VideoStreamingForm.h"
#include "src/GUI/src/home/HomePageForm.h"
#include "src/GUI/src/shell/MainWindow.h"
#include "src/GUI/src/shell/PCApplication.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/streaming/StreamUrlThrottle.h"
#include "src/logic/streaming/StreamingManager.h"
#include "GoLiveSteps.h"
#include "LabProgramMain.h"
#include "ShellTestSupport.h"
#include "streaming/RtmpPeer.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/WindowTestKit.h"

namespace
{
using testsupport::PumpUntil;

const int kSinger = 100001;
corvane::test::LabProcess* g_lab = nullptr;
testsupport::TempDir* g_scratch = nullptr;

rapidjson::Document LabJson(const std::string& path) { return shelltest::LabJson(*g_lab, path); }

MainWindow* Window() { return g_pMainWindow; }
ManagerNS::CChannelManager* Channel() { return ManagerNS::CChannelManager::Instance(); }

// What the ingest saw: publishes it let in, and those still running.
struct Publishes
{
    int accepted = 0;
    int running = 0;
};
Publishes IngestPublishes()
{
    const rapidjson::Document rtmp = LabJson("/control/rtmp");
    Publishes out;
    out.running = shelltest::RunningPublishes(rtmp);
    if (rtmp.IsObject() && rtmp.HasMember("publishes"))
        for (const auto& p : rtmp["publishes"].GetArray())
            out.accepted += p["accepted"].GetBool();
    return out;
}

int IngestPort()
{
    const rapidjson::Document rtmp = LabJson("/control/rtmp");
    return rtmp.IsObject() && rtmp.HasMember("port") ? rtmp["port"].GetInt() : 0;
}

bool IngestAvailable()
{
    const rapidjson::Document rtmp = LabJson("/control/rtmp");
    return rtmp.IsObject() && rtmp.HasMember("available") && rtmp["available"].GetBool();
}

// True while a socket of this process (the engine's) is connected to the ingest.
bool EngineConnectedTo(int port) { return streamtest::SocketConnectedTo(port) >= 0; }

// The lab's nginx stopped: the kernel still takes connections for it, and a
// publisher's handshake then waits. Going on again at Release or at the end.
class HeldIngest
{
public:
    HeldIngest()
    {
        std::ifstream file(g_lab->StateFolder() + "/nginx/nginx.pid");
        file >> m_pid;
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGSTOP);
        // The stop takes hold only once nginx has been scheduled again: until
        // then it may still answer a handshake.
        m_held = testsupport::WaitUntil([this] { return streamtest::IsStopped(m_pid); });
    }
    ~HeldIngest() { Release(); }
    HeldIngest(const HeldIngest&) = delete;
    HeldIngest& operator=(const HeldIngest&) = delete;

    bool Held() const { return m_held; }
    void Release()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

void SignIn()
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    ASSERT_TRUE(
        PumpUntil([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }, std::chrono::seconds(60)));
    login->LoginWithQELcode(g_lab->SignInCode(kSinger));
    ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn(); }, std::chrono::seconds(60)));
}

// Every go-live asks for a stream address, and the program refuses a sixth
// within one window (its "streaming server" error box). These tests go live
// often and quickly, and the limit is not what they are about: each go-live
// starts a new window on a clock of their own.
void NewStreamAddressWindow()
{
    static int64_t clockMs = 0;
    clockMs += ManagerNS::CStreamUrlThrottle::kWindowMs + 1;
    ManagerNS::CStreamingManager::Instance().SetClock([now = clockMs] { return now; });
}

// The home page's go-live button, and the cover dialog answered.
void ClickGoLive(const char* title)
{
    ASSERT_EQ(0, Window()->CurrentPage());
    NewStreamAddressWindow();
    shelltest::AnswerCoverDialog(shelltest::WriteCoverPicture(*g_scratch / "cover.png"), title, nullptr);
    ASSERT_TRUE(testsupport::ClickChild(Window()->HomePage(), "myChannelButton"));
}

// The connecting box once its time-out ran (and called the forced stop).
QWidget* TimedOutConnectingBox()
{
    for (QWidget* box : Window()->findChildren<QWidget*>("TimeoutMessageBoxWidget"))
        if (auto* label = box->findChild<QLabel*>("msgLabel"); label && label->text() == "timeout, please try later")
            return box;
    return nullptr;
}

// The go-live is under way with the ingest held, until the engine's
// connection waits on the handshake; `end` then ends the session. The ingest
// goes on, the connecting box times out, and nothing is published.
void GoLiveEndsWhileTheEngineConnects(const std::function<void()>& end)
{
    const int port = IngestPort();
    ASSERT_GT(port, 0);
    const Publishes before = IngestPublishes();
    HeldIngest hold;
    ASSERT_TRUE(hold.Held()) << "the lab's nginx did not stop";
    ASSERT_NO_FATAL_FAILURE(ClickGoLive("Held at the ingest"));
    ASSERT_TRUE(PumpUntil([&] { return EngineConnectedTo(port); }, std::chrono::seconds(90)))
        << "the engine never connected to the ingest";
    EXPECT_EQ(0, Window()->CurrentPage());

    ASSERT_NO_FATAL_FAILURE(end());
    ASSERT_TRUE(PumpUntil([] { return !Channel()->IsInChannel() && Window()->CurrentPage() == 0; },
                          std::chrono::seconds(60)));
    hold.Release();
    // The run ended with the session: its connection goes, the ingest going
    // on finds nothing to publish.
    EXPECT_TRUE(PumpUntil([&] { return !EngineConnectedTo(port); }, std::chrono::seconds(30)))
        << "the engine still publishes after the go-live ended";
    // The box's time-out runs the forced stop on a session already reset.
    ASSERT_TRUE(PumpUntil([] { return TimedOutConnectingBox() != nullptr; }, std::chrono::seconds(60)));
    testsupport::SaveScreenshot(Window(), "golive_end_timed_out");
    ASSERT_TRUE(testsupport::ClickChild(TimedOutConnectingBox(), "okButton"));
    EXPECT_TRUE(PumpUntil([] { return TimedOutConnectingBox() == nullptr; }));
    EXPECT_FALSE(EngineConnectedTo(port));
    EXPECT_FALSE(ManagerNS::CStreamingManager::Instance().IsBroadcasting());
    const Publishes after = IngestPublishes();
    EXPECT_EQ(after.running, 0);
    EXPECT_EQ(after.accepted, before.accepted) << "the ingest let in the publish of a go-live that had ended";
    EXPECT_EQ(0, Window()->CurrentPage());
}

// Goes live from the home page until the broadcast page shows it and the
// ingest runs a new publish.
void GoLiveUntilTheIngestRunsIt(const char* title)
{
    const Publishes before = IngestPublishes();
    ASSERT_NO_FATAL_FAILURE(ClickGoLive(title));
    ASSERT_TRUE(PumpUntil([] { return Window()->CurrentPage() == 1; }, std::chrono::seconds(90)));
    EXPECT_TRUE(Channel()->IsInMyChannel());
    EXPECT_TRUE(ManagerNS::CStreamingManager::Instance().IsBroadcasting());
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            const Publishes now = IngestPublishes();
            return now.accepted == before.accepted + 1 && now.running == 1;
        },
        std::chrono::seconds(60)))
        << "no new publish for the broadcast page";
}

// The next go-live is a run of its own: the ingest lets in a new publish and
// the broadcast page shows it; the user then ends it.
void NextGoLivePublishesAnew()
{
    ASSERT_NO_FATAL_FAILURE(GoLiveUntilTheIngestRunsIt("Live again"));
    testsupport::SaveScreenshot(Window(), "golive_end_live_again");

    testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "okButton"); });
    EXPECT_TRUE(Window()->BroadcastPage()->LeaveChannel(false));
    EXPECT_TRUE(PumpUntil([] { return Window()->CurrentPage() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(PumpUntil([] { return IngestPublishes().running == 0; }, std::chrono::seconds(30)));
}

TEST(ProgramGoLiveEnd, ChannelDroppedWhileTheEngineConnects)
{
    if (!IngestAvailable())
        GTEST_SKIP() << "the lab runs without its RTMP ingest (nginx with the RTMP module)";
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(GoLiveEndsWhileTheEngineConnects(
        [] { EXPECT_EQ(200, g_lab->Control("POST", "/control/drop", R"({"server":"channel","connection":0})")); }));
    ASSERT_NO_FATAL_FAILURE(NextGoLivePublishesAnew());
}

TEST(ProgramGoLiveEnd, SignedInElsewhereWhileTheEngineConnects)
{
    if (!IngestAvailable())
        GTEST_SKIP() << "the lab runs without its RTMP ingest (nginx with the RTMP module)";
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    if (!login->IsLoggedIn())
    {
        ASSERT_NO_FATAL_FAILURE(SignIn());
    }
    ASSERT_NO_FATAL_FAILURE(GoLiveEndsWhileTheEngineConnects(
        [&]
        {
            testsupport::BoxAnswer box("okButton", std::chrono::seconds(30));
            // The channel server's join error "duplicate login".
            EXPECT_EQ(200, g_lab->Control("POST", "/control/push",
                                          R"({"server":"channel","connection":0,"command":16,)"
                                          R"("message":{"Error":4,"ChannelId":500001}})"));
            ASSERT_TRUE(PumpUntil([&] { return box.Seen(); }, std::chrono::seconds(30)));
            ASSERT_TRUE(PumpUntil([&] { return !login->IsLoggedIn(); }, std::chrono::seconds(30)));
        }));
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(NextGoLivePublishesAnew());
}

// The service ends the session with a box the user must answer: signed in
// elsewhere (the channel server's join error "duplicate login"), kicked, or
// put out of the channel (a ban).
struct ServiceEnd
{
    const char* name;
    const char* push;  // the channel server's message, for the lab's push
    bool signsOut;
};
const ServiceEnd kServiceEnds[] = {
    {"signed in elsewhere", R"({"server":"channel","connection":0,"command":16,"message":{"Error":4,"ChannelId":500001}})",
     true},
    {"kicked",
     R"({"server":"channel","connection":0,"command":131,)"
     R"("message":{"UserId":100001,"SubChannelId":0,"ExpiredDate":0,"Reason":"lab kick"}})",
     false},
    {"put out",
     R"({"server":"channel","connection":0,"command":130,"message":{"BanType":1,"UserId":100001,"Reason":"lab ban"}})",
     false},
};

int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The end of the newest publish at the ingest (milliseconds of the wall clock),
// 0 while it runs or when there is none.
int64_t LastPublishEndMs()
{
    const rapidjson::Document rtmp = LabJson("/control/rtmp");
    if (!rtmp.IsObject() || !rtmp.HasMember("publishes") || rtmp["publishes"].Empty())
        return 0;
    const auto& last = rtmp["publishes"][rtmp["publishes"].Size() - 1];
    return last.HasMember("end_ms") && last["end_ms"].IsNumber() ? last["end_ms"].GetInt64() : 0;
}

QString BoxText(QWidget* box)
{
    auto* label = box->findChild<QLabel*>("msgLabel");
    return label ? label->text() : QString();
}

// Pushes the end and runs `whileUp` inside the loop of the box it opens, the box
// still up; the box is answered afterwards. Fails when no such box came.
void EndTheSessionAndLookBehindTheBox(const ServiceEnd& end, const std::function<void()>& whileUp)
{
    auto seen = std::make_shared<bool>(false);
    testsupport::AnswerNextModal(
        [seen, whileUp](QWidget* box)
        {
            *seen = true;
            SCOPED_TRACE("box: " + BoxText(box).toStdString());
            whileUp();
            EXPECT_TRUE(box->isVisible()) << "the box went before the user answered it";
            testsupport::ClickChild(box, "okButton");
        },
        std::chrono::seconds(120));
    EXPECT_EQ(200, g_lab->Control("POST", "/control/push", end.push));
    ASSERT_TRUE(PumpUntil([&] { return *seen; }, std::chrono::seconds(150))) << "no box for " << end.name;
    ASSERT_TRUE(PumpUntil([] { return !Channel()->IsInChannel() && Window()->CurrentPage() == 0; },
                          std::chrono::seconds(60)));
    if (end.signsOut)
    {
        EXPECT_TRUE(PumpUntil([] { return !ManagerNS::CLoginManager::Instance()->IsLoggedIn(); },
                              std::chrono::seconds(30)));
    }
}

void SignInIfOut()
{
    if (!ManagerNS::CLoginManager::Instance()->IsLoggedIn())
    {
        ASSERT_NO_FATAL_FAILURE(SignIn());
    }
}

// While the go-live still waits on the ingest's handshake, the service ends the
// session. The engine stops before the box opens; the ingest going on while the
// box is up finds nothing to publish.
TEST(ProgramGoLiveEnd, ServiceEndsTheSessionWhileTheEngineConnectsBehindItsBox)
{
    if (!IngestAvailable())
        GTEST_SKIP() << "the lab runs without its RTMP ingest (nginx with the RTMP module)";
    for (const ServiceEnd& end : kServiceEnds)
    {
        SCOPED_TRACE(end.name);
        ASSERT_NO_FATAL_FAILURE(SignInIfOut());
        const int port = IngestPort();
        ASSERT_GT(port, 0);
        const Publishes before = IngestPublishes();
        HeldIngest hold;
        ASSERT_TRUE(hold.Held()) << "the lab's nginx did not stop";
        ASSERT_NO_FATAL_FAILURE(ClickGoLive("Ended behind a box"));
        ASSERT_TRUE(PumpUntil([&] { return EngineConnectedTo(port); }, std::chrono::seconds(90)))
            << "the engine never connected to the ingest";

        ASSERT_NO_FATAL_FAILURE(EndTheSessionAndLookBehindTheBox(
            end,
            [&]
            {
                EXPECT_FALSE(ManagerNS::CStreamingManager::Instance().HasEngineRun())
                    << "the engine still ran when the box opened";
                hold.Release();
                EXPECT_TRUE(PumpUntil([&] { return !EngineConnectedTo(port); }, std::chrono::seconds(30)))
                    << "the engine still publishes behind the box";
                EXPECT_EQ(IngestPublishes().accepted, before.accepted)
                    << "the ingest let in a publish while the box was up";
                EXPECT_EQ(0, Window()->CurrentPage()) << "the broadcast page turned live behind the box";
            }));
        // The connecting box times out and runs its forced stop, as after any
        // go-live that ended while connecting.
        ASSERT_TRUE(PumpUntil([] { return TimedOutConnectingBox() != nullptr; }, std::chrono::seconds(60)));
        ASSERT_TRUE(testsupport::ClickChild(TimedOutConnectingBox(), "okButton"));
        EXPECT_TRUE(PumpUntil([] { return TimedOutConnectingBox() == nullptr; }));
        const Publishes after = IngestPublishes();
        EXPECT_EQ(after.accepted, before.accepted) << "the ingest let in the publish of a go-live that had ended";
        EXPECT_EQ(after.running, 0);
        EXPECT_FALSE(ManagerNS::CStreamingManager::Instance().IsBroadcasting());
    }
    ASSERT_NO_FATAL_FAILURE(SignInIfOut());
    ASSERT_NO_FATAL_FAILURE(NextGoLivePublishesAnew());
}

// A show that is live when the service ends the session: its publish ends
// while the box is still up, not once the user answered it.
TEST(ProgramGoLiveEnd, ServiceEndsALiveShowBeforeItsBoxIsAnswered)
{
    if (!IngestAvailable())
        GTEST_SKIP() << "the lab runs without its RTMP ingest (nginx with the RTMP module)";
    for (const ServiceEnd& end : kServiceEnds)
    {
        SCOPED_TRACE(end.name);
        ASSERT_NO_FATAL_FAILURE(SignInIfOut());
        const Publishes before = IngestPublishes();
        ASSERT_NO_FATAL_FAILURE(GoLiveUntilTheIngestRunsIt("Live until the service ends it"));

        const int64_t pushedMs = WallMs();
        ASSERT_NO_FATAL_FAILURE(EndTheSessionAndLookBehindTheBox(
            end,
            [&]
            {
                EXPECT_FALSE(ManagerNS::CStreamingManager::Instance().HasEngineRun())
                    << "the engine still ran when the box opened";
                EXPECT_TRUE(PumpUntil([] { return IngestPublishes().running == 0; }, std::chrono::seconds(30)))
                    << "the show stayed on the air behind the box";
                const int64_t endedMs = LastPublishEndMs();
                if (endedMs > 0)
                    printf("[ info ] %s: the publish ended %lld ms after the push, the box still up\n", end.name,
                           static_cast<long long>(endedMs - pushedMs));
            }));
        EXPECT_EQ(IngestPublishes().accepted, before.accepted + 1);
    }
}

// The auth connection drops while live and the service refuses the sign-in
// again: the session is over, and so is the show.
TEST(ProgramGoLiveEnd, ARefusedSignInAgainEndsALiveShow)
{
    if (!IngestAvailable())
        GTEST_SKIP() << "the lab runs without its RTMP ingest (nginx with the RTMP module)";
    ASSERT_NO_FATAL_FAILURE(SignInIfOut());
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    const Publishes before = IngestPublishes();
    ASSERT_NO_FATAL_FAILURE(GoLiveUntilTheIngestRunsIt("Live until the sign-in is refused"));

    EXPECT_EQ(200, g_lab->Control("POST", "/control/faults",
                                  R"({"server":"auth","action":"reply","match":9,"count":1,)"
                                  R"("message":{"UserId":0,"ResultCode":1}})"));
    // The client counts itself connected a moment before the lab counts the
    // connection: the drop is asked again until it closed one.
    ASSERT_TRUE(PumpUntil(
        []
        {
            const rapidjson::Document closed = [] {
                std::string reply;
                g_lab->Control("POST", "/control/drop", R"({"server":"auth","connection":0})", &reply);
                rapidjson::Document doc;
                doc.Parse(reply.c_str());
                return doc;
            }();
            return closed.IsObject() && closed.HasMember("closed") && closed["closed"].IsInt() &&
                   closed["closed"].GetInt() > 0;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(PumpUntil([&] { return !login->IsLoggedIn(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(login->IsSessionRefused());
    EXPECT_TRUE(PumpUntil([] { return IngestPublishes().running == 0; }, std::chrono::seconds(30)))
        << "the show stayed on the air after the service refused the session";
    EXPECT_TRUE(PumpUntil([] { return !Channel()->IsInChannel() && Window()->CurrentPage() == 0; },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(ManagerNS::CStreamingManager::Instance().HasEngineRun());
    EXPECT_EQ(IngestPublishes().accepted, before.accepted + 1);
    g_lab->Control("DELETE", "/control/faults?server=auth");
}
}  // namespace

int main(int argc, char** argv)
{
    shelltest::LabProgramRun run;
    run.scratchName = "corvane-golive-end";
    run.begin = [](corvane::test::LabProcess& lab, testsupport::TempDir& scratch)
    {
        g_lab = &lab;
        g_scratch = &scratch;
    };
    return shelltest::RunLabProgramMain(argc, argv, run);
}
