// The whole program inside this test process, against the service lab on a
// private X server: the entry's steps (application object, life cycle, log,
// resource pack, texts, managers), then the main window's event loop, in which
// the steps below run one after the other as a user would: the lobby, signing
// in through the sign-in window, going live with the engine's test-pattern
// camera, the audience, leaving. A SIGTERM then ends the loop; main checks the
// exit code, the log and that no secret of the run reached it.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineView>
#include <set>
#include <string>
#include <vector>

#include "src/GUI/src/broadcast/VideoStreamingForm.h"
#include "src/GUI/src/chat/ChatPanel.h"
#include "src/GUI/src/chat/ZVTextEdit.h"
#include "src/GUI/src/home/ChannelListForm.h"
#include "src/GUI/src/home/HomePageForm.h"
#include "src/GUI/src/live/EnterRoomDialog.h"
#include "src/GUI/src/live/PrintGiftPanel.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/preview/FilterInterface.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/shell/MainWindow.h"
#include "src/GUI/src/shell/PCApplication.h"
#include "src/GUI/src/users/UserInfoOnlineModel.h"
#include "src/GUI/src/users/UserInfoOnlinePanel.h"
#include "src/GUI/src/web/WebLoginForm.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "GoLiveSteps.h"
#include "LabProgramMain.h"
#include "ShellTestSupport.h"
#include "streaming/RtmpPeer.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace
{
corvane::test::LabProcess* g_lab = nullptr;
testsupport::TempDir* g_scratch = nullptr;
// Secrets the run was given, looked for in the log at the end.
std::vector<std::string> g_secrets;

using testsupport::PumpUntil;

rapidjson::Document LabJson(const std::string& path) { return shelltest::LabJson(*g_lab, path); }

MainWindow* Window() { return g_pMainWindow; }

void Screen(const char* name)
{
    if (Window())
        testsupport::SaveScreenshot(Window(), QString("program_") + name);
}

// Publishes at the lab's RTMP ingest that are still running.
int LivePublishes() { return shelltest::RunningPublishes(LabJson("/control/rtmp")); }

void HomePageShowsTheLabsChannels()
{
    ASSERT_NE(nullptr, Window());
    EXPECT_EQ(0, Window()->Pages()->currentIndex());
    EXPECT_FALSE(Window()->Overlay()->isVisible());
    QListView* lobby = Window()->HomePage()->ChannelList()->ListView();
    // The lab's three live lobby channels.
    ASSERT_TRUE(PumpUntil([&] { return lobby->model() && lobby->model()->rowCount() == 3; },
                          std::chrono::seconds(60)));
    Screen("home");
}

void SignsInThroughTheSignInWindow()
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    ASSERT_FALSE(login->IsLoggedIn());
    WebLoginForm* form = Window()->WebLogin();
    ASSERT_NE(nullptr, form);
    QSignalSpy loaded(form->View(), &QWebEngineView::loadFinished);
    Window()->ShowWebLogin();
    ASSERT_TRUE(PumpUntil([&] { return !loaded.isEmpty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(loaded.first().first().toBool());
    EXPECT_TRUE(form->isVisible());
    testsupport::SaveScreenshot(form, "program_sign_in");
    form->View()->page()->runJavaScript("document.getElementById('username').value='somchai';"
                                        "document.getElementById('password').value='lab-pass-1';"
                                        "document.getElementById('submit').click();");
    ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn(); }, std::chrono::seconds(60)));
    EXPECT_EQ(100001, ManagerNS::CMyInfoManager::Instance()->GetUserId());
    EXPECT_TRUE(PumpUntil([&] { return !form->isVisible(); }));
    g_secrets.push_back(login->GetLoginCode());
    g_secrets.push_back(ManagerNS::CMyInfoManager::Instance()->GetAccessToken());
    g_secrets.push_back(ManagerNS::CMyInfoManager::Instance()->GetSessionKey());
    g_secrets.push_back(ManagerNS::CMyInfoManager::Instance()->GetPimselToken());
    Screen("signed_in");
}

void GoesLiveWithTheTestPatternAndTheAudienceAppears()
{
    ASSERT_TRUE(ManagerNS::CLoginManager::Instance()->IsLoggedIn());
    const std::string picture = shelltest::WriteCoverPicture(*g_scratch / "cover.png");
    bool dialogSeen = false;
    shelltest::AnswerCoverDialog(picture, "Evening songs", &dialogSeen);
    ASSERT_TRUE(testsupport::ClickChild(Window()->HomePage(), "myChannelButton"));
    // The broadcast page once the stream is up, with the preview of the camera.
    ASSERT_TRUE(PumpUntil([] { return Window()->CurrentPage() == 1; }, std::chrono::seconds(90)));
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(ManagerNS::CChannelManager::Instance()->IsInMyChannel());
    EXPECT_TRUE(PumpUntil([] { return LivePublishes() == 1; }, std::chrono::seconds(60)));
    VideoStreamingForm* page = Window()->BroadcastPage();
    EXPECT_TRUE(page->VideoLabel()->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return page->VideoLabel()->pixmap() && !page->VideoLabel()->pixmap()->isNull(); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(PumpUntil([] { return !Window()->Overlay()->isVisible(); }));

    // The lab's stream key joins the secrets.
    rapidjson::Document rtmp = LabJson("/control/rtmp");
    if (rtmp.IsObject() && rtmp.HasMember("publishes"))
        for (const auto& p : rtmp["publishes"].GetArray())
            g_secrets.push_back(p["name"].GetString());

    // A viewer's line and a gift reach the chat and the feed.
    const std::string line = "hello from the lab audience 4711";
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience/say",
                                  R"({"channel":500001,"viewer":1,"text":")" + line + R"("})"));
    EXPECT_TRUE(PumpUntil(
        [&] { return page->Chat()->History()->toPlainText().contains(QString::fromStdString(line)); },
        std::chrono::seconds(30)))
        << page->Chat()->History()->toPlainText().toStdString();
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience/gift",
                                  R"({"channel":500001,"viewer":2,"gift_id":7,"quantity":3})"));
    EXPECT_TRUE(PumpUntil([&] { return page->Feed()->GiftList()->count() > 0; }, std::chrono::seconds(30)));
    // Above the lab's threshold a gift brings a banner.
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience", R"({"banner_min_silver":1})"));
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience/gift",
                                  R"({"channel":500001,"viewer":4,"gift_id":8,"quantity":2})"));
    EXPECT_TRUE(PumpUntil([&] { return page->Feed()->BannerList()->count() > 0; }, std::chrono::seconds(30)));
    // Viewers of level 10 and more who come in are announced by a strip.
    int strips = 0;
    const QMetaObject::Connection counting =
        QObject::connect(page->Feed(), &PrintGiftPanel::enterRoomShown, [&](EnterRoomDialog*) { ++strips; });
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience", R"({"viewers":9})"));
    EXPECT_TRUE(PumpUntil([&] { return !ManagerNS::CChannelManager::Instance()->GetOnlineUser(900010); },
                          std::chrono::seconds(30)));
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience", R"({"viewers":20})"));
    EXPECT_TRUE(PumpUntil([&] { return strips > 0; }, std::chrono::seconds(30)));
    QObject::disconnect(counting);
    // The system lines of the connection states are in the chat too.
    EXPECT_TRUE(page->Chat()->History()->toPlainText().contains("Streaming server is connected"))
        << page->Chat()->History()->toPlainText().toStdString();
    Screen("live");
}

// Two viewers of the online list (not the broadcaster).
std::vector<UserInfoWrapperPtr_t> Viewers(VideoStreamingForm* page)
{
    std::vector<UserInfoWrapperPtr_t> out;
    if (UserInfoOnlineModel* model = page->OnlinePanel()->Model())
        for (const UserInfoWrapperPtr_t& user : model->Users())
            if (user->GetUserId() != 100001 && out.size() < 2)
                out.push_back(user);
    return out;
}

// Frames of `command` the lab's channel server received.
int ChannelFrames(int command)
{
    rapidjson::Document doc = LabJson("/control/journal?server=channel&kind=frame");
    int n = 0;
    if (doc.IsObject() && doc.HasMember("entries"))
        for (const auto& e : doc["entries"].GetArray())
            n += e.HasMember("command") && e["command"].GetInt() == command;
    return n;
}

// The lab's channel connections on which `userId` joined.
std::set<double> ChannelConnectionsOf(int userId)
{
    rapidjson::Document doc = LabJson("/control/connections?server=channel");
    std::set<double> ids;
    if (doc.IsObject() && doc.HasMember("connections"))
        for (const auto& c : doc["connections"].GetArray())
            if (c["user_id"].GetInt() == userId)
                ids.insert(c["id"].GetDouble());
    return ids;
}

// The program's boxes may come late under load.
const std::chrono::seconds kBoxWait(30);

void KicksAndBansViewersNotifiesFollowersAndRejoinsAfterADrop()
{
    VideoStreamingForm* page = Window()->BroadcastPage();
    ASSERT_TRUE(ManagerNS::CChannelManager::Instance()->IsInMyChannel());
    // A viewer the audience's churn takes out before the kick or ban answer is
    // not in the online list any more, and its box has no name to show.
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience", R"({"churn_per_second":0})"));
    ASSERT_TRUE(PumpUntil([&] { return Viewers(page).size() == 2; }, std::chrono::seconds(30)));
    const std::vector<UserInfoWrapperPtr_t> viewers = Viewers(page);
    const int sub = ManagerNS::CChannelManager::Instance()->GetSubChannelId();

    {
        // The kicked viewer's name comes from the online list.
        testsupport::BoxAnswer box("okButton", kBoxWait);
        NetNS::CZVChannelTcpAction::Instance()->Kick(sub, viewers[0]->GetUserId(), 60, "too loud");
        ASSERT_TRUE(PumpUntil([&] { return box.Seen(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(box.Text().contains(QString::fromStdString(viewers[0]->GetDisplayName())))
            << box.Text().toStdString();
        EXPECT_TRUE(box.Text().contains(QString::number(viewers[0]->GetUserId())));
        EXPECT_TRUE(box.Text().endsWith("too loud")) << box.Text().toStdString();
    }
    {
        testsupport::BoxAnswer box("okButton", kBoxWait);
        NetNS::CZVChannelTcpAction::Instance()->Ban(viewers[1]->GetUserId(), L"spam", L"", 1, 0, sub);
        ASSERT_TRUE(PumpUntil([&] { return box.Seen(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(box.Text().contains(QString::fromStdString(viewers[1]->GetDisplayName())))
            << box.Text().toStdString();
        EXPECT_TRUE(box.Text().endsWith(QString("(%1)").arg(viewers[1]->GetUserId())))
            << box.Text().toStdString();
    }
    Screen("moderated");

    // Notifying the followers: allowed by the server at the join, then the
    // question, the request at the lab, the server's "sent" answer in a box and
    // the hour's countdown.
    ASSERT_TRUE(PumpUntil([&] { return page->NotifyButton()->isEnabled(); }, std::chrono::seconds(30)));
    testsupport::AnswerNextModal([](QWidget* dialog) { testsupport::ClickChild(dialog, "okButton"); });
    page->on_notifyButton_clicked();
    EXPECT_EQ("Notification..60Mins", page->NotifyButton()->text().toStdString());
    EXPECT_FALSE(page->NotifyButton()->isEnabled());
    {
        testsupport::BoxAnswer sent("okButton", kBoxWait);
        EXPECT_TRUE(PumpUntil([] { return ChannelFrames(196) == 1; }, std::chrono::seconds(30)));
        EXPECT_TRUE(PumpUntil([&] { return sent.Seen(); }, std::chrono::seconds(30)));
        EXPECT_EQ(sent.Text(), TextNS::trans("follower(s) were online and have been notified!"));
    }
    // The server's own countdown (3600 s from now) follows the answer.
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return page->NotifyMinutesLeft() >= 58 && page->NotifyMinutesLeft() <= 60; }));
    EXPECT_FALSE(page->NotifyButton()->isEnabled());

    // The lab drops the channel connection: the client joins again by itself.
    const int joins = ChannelFrames(1);
    const std::set<double> dropped = ChannelConnectionsOf(100001);
    EXPECT_EQ(200, g_lab->Control("POST", "/control/drop", R"({"server":"channel","connection":0})"));
    EXPECT_TRUE(PumpUntil([&] { return ChannelFrames(1) > joins; }, std::chrono::seconds(60)));
    // The journal has the join before the lab handles it: until the lab holds
    // the broadcaster on the new connection, what the audience says is lost.
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            for (double id : ChannelConnectionsOf(100001))
                if (dropped.count(id) == 0)
                    return true;
            return false;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(PumpUntil([] { return ManagerNS::CChannelManager::Instance()->IsConnected(); },
                          std::chrono::seconds(60)));
    EXPECT_TRUE(ManagerNS::CChannelManager::Instance()->IsInMyChannel());
    // The audience is heard again after the rejoin.
    const std::string line = "back after the drop 815";
    EXPECT_EQ(200, g_lab->Control("POST", "/control/audience/say",
                                  R"({"channel":500001,"viewer":3,"text":")" + line + R"("})"));
    EXPECT_TRUE(PumpUntil(
        [&] { return page->Chat()->History()->toPlainText().contains(QString::fromStdString(line)); },
        std::chrono::seconds(30)));
    Screen("rejoined");
}

void StopsStreamingAndLeaves()
{
    VideoStreamingForm* page = Window()->BroadcastPage();
    ASSERT_TRUE(ManagerNS::CChannelManager::Instance()->IsInMyChannel());
    // The title bar's close button asks first too; refused, the program stays live.
    {
        testsupport::BoxAnswer refused("cancelButton", kBoxWait);
        ASSERT_TRUE(testsupport::ClickChild(Window(), "closeButton"));
        EXPECT_TRUE(PumpUntil([&] { return refused.Seen(); }, kBoxWait));
    }
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_TRUE(ManagerNS::CChannelManager::Instance()->IsInMyChannel());
    EXPECT_EQ(1, LivePublishes());
    // Refused first: nothing changes.
    testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "cancelButton"); });
    EXPECT_FALSE(page->LeaveChannel(false));
    EXPECT_TRUE(ManagerNS::CChannelManager::Instance()->IsInMyChannel());
    testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "okButton"); });
    EXPECT_TRUE(page->LeaveChannel(false));
    EXPECT_TRUE(PumpUntil([] { return Window()->CurrentPage() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(PumpUntil([] { return LivePublishes() == 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(ManagerNS::CChannelManager::Instance()->IsInChannel());
    // The ingest recorded what the engine sent: H.264 video and AAC sound.
    rapidjson::Document rtmp = LabJson("/control/rtmp");
    ASSERT_TRUE(rtmp.IsObject() && rtmp.HasMember("recordings") && rtmp.HasMember("publishes"));
    std::string recording;
    for (const std::string& name : testsupport::FolderEntries(rtmp["recordings"].GetString()))
        for (const auto& p : rtmp["publishes"].GetArray())
            if (name.rfind(p["name"].GetString(), 0) == 0)
                recording = std::string(rtmp["recordings"].GetString()) + "/" + name;
    ASSERT_FALSE(recording.empty());
    const std::string probe = streamtest::Probe(recording);
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    Screen("left");
}
// In a lobby channel as a viewer, the service says the account signed in
// elsewhere: the box says so and the session ends.
void SignedInElsewhereEndsTheSession()
{
    ManagerNS::CChannelManager* manager = ManagerNS::CChannelManager::Instance();
    ASSERT_TRUE(ManagerNS::CLoginManager::Instance()->IsLoggedIn());
    std::vector<channelInfoWrapperPtr_t> lobby;
    manager->GetChannelList(lobby);
    channelInfoWrapperPtr_t other;
    for (const channelInfoWrapperPtr_t& channel : lobby)
        if (channel->GetChannelId() == 500002)
            other = channel;
    ASSERT_TRUE(other);
    manager->JoinChannel_0(other);
    ASSERT_TRUE(PumpUntil([&] { return manager->IsInChannel(); }, std::chrono::seconds(30)));
    testsupport::BoxAnswer box("okButton", kBoxWait);
    EXPECT_EQ(200, g_lab->Control("POST", "/control/push",
                                  R"({"server":"channel","connection":0,"command":16,)"
                                  R"("message":{"Error":4,"ChannelId":500002}})"));
    ASSERT_TRUE(PumpUntil([&] { return box.Seen(); }, kBoxWait));
    EXPECT_EQ(box.Text(), TextNS::trans("You have signed in from another location. Your current session will be terminated."));
    EXPECT_TRUE(PumpUntil([] { return !ManagerNS::CLoginManager::Instance()->IsLoggedIn(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(PumpUntil([&] { return !manager->IsInChannel(); }, std::chrono::seconds(30)));
    Screen("signed_in_elsewhere");
}

// One test: each step goes on from where the one before left the program.
TEST(Program, WholeRunAgainstTheLab)
{
    ASSERT_NO_FATAL_FAILURE(HomePageShowsTheLabsChannels());
    ASSERT_NO_FATAL_FAILURE(SignsInThroughTheSignInWindow());
    ASSERT_NO_FATAL_FAILURE(GoesLiveWithTheTestPatternAndTheAudienceAppears());
    ASSERT_NO_FATAL_FAILURE(KicksAndBansViewersNotifiesFollowersAndRejoinsAfterADrop());
    ASSERT_NO_FATAL_FAILURE(StopsStreamingAndLeaves());
    ASSERT_NO_FATAL_FAILURE(SignedInElsewhereEndsTheSession());
}
}  // namespace

int main(int argc, char** argv)
{
    shelltest::LabProgramRun run;
    run.scratchName = "corvane-flow";
    run.begin = [](corvane::test::LabProcess& lab, testsupport::TempDir& scratch)
    {
        g_lab = &lab;
        g_scratch = &scratch;
    };
    bool boxReturned = false;
    bool oneApplication = false;
    run.afterTests = [&](PCApplication& app)
    {
        // The test helpers answered boxes through the program's
        // own application object, not a second one of theirs.
        oneApplication = QCoreApplication::instance() == &app;
        // Ends the run the way a desktop session does, while a
        // box is open inside an event handler: the quit closes
        // the box, the handler returns into a window that is
        // still there, and every loop ends.
        QTimer::singleShot(300, [] { ::raise(SIGTERM); });
        N::UserFollowNotifyManager().Notify(100001u, 0u, 3u);
        boxReturned = true;
    };
    run.end = [&](int exitCode, const std::string& logFile)
    {
        const std::string log = testsupport::ReadFileBytes(logFile);
        int failures = 0;
        auto check = [&](bool ok, const std::string& what)
        {
            if (!ok)
            {
                fprintf(stderr, "FAILED after the event loop: %s\n", what.c_str());
                ++failures;
            }
        };
        check(exitCode == 0, "exit code " + std::to_string(exitCode));
        check(boxReturned, "the box open at the quit did not return");
        check(oneApplication, "a second application object took over the program's events");
        check(log.find("applifecycle ExitBeforeGUI") != std::string::npos, "ExitBeforeGUI not logged");
        check(log.find("applifecycle ExitAfterGUI") != std::string::npos, "ExitAfterGUI not logged");
        check(log.find("quit requested by signal") != std::string::npos, "the signal's quit not logged");
        check(testsupport::FolderEntries(*g_scratch / "state/corvane/crash").empty(), "a crash report was written");
        check(g_secrets.size() >= 5, "secrets of the run missing: " + std::to_string(g_secrets.size()));
        for (const std::string& secret : g_secrets)
            check(secret.size() < 8 || log.find(secret) == std::string::npos,
                  "a secret reached the log: " + secret.substr(0, 4) + "...");
        return failures;
    };
    return shelltest::RunLabProgramMain(argc, argv, run);
}
