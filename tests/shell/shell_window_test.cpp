// The main window and the broadcast page on their own (no service): the player
// page addresses, the video area's geometry, the notify countdown, volumes and
// mutes, the leave question, the boxes of kicks and follows, the main window's
// pages, overlay and boxes, and where the go-live question and its file dialog
// land.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebEngineView>
#include <functional>
#include <string>

#include "src/GUI/src/broadcast/PlayerPage.h"
#include "src/GUI/src/broadcast/VideoStreamingForm.h"
#include "src/GUI/src/chat/ChatPanel.h"
#include "src/GUI/src/chat/ZVTextEdit.h"
#include "src/GUI/src/cover/CoverPhotoWidget.h"
#include "src/GUI/src/home/HomePageForm.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/shell/MainWindow.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/main/WebServer.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/main/UpdateManager.h"
#include "src/logic/streaming/StreamingManager.h"
#include "ShellTestSupport.h"
#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace
{
std::string g_logFile;

using testsupport::PumpUntil;

// True when `step` opened no modal box (one that opens is recorded and closed,
// so the test goes on).
template <class Step>
bool ShowsNoBox(Step step)
{
    bool seen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget())
                         {
                             seen = true;
                             modal->close();
                         }
                     });
    watch.start(10);
    step();
    testsupport::PumpFor(std::chrono::milliseconds(300));
    return !seen;
}

TEST(PlayerPage, StreamAddressIsOneEncodedQueryValue)
{
    struct Case
    {
        const char* stream;
        const char* encoded;
    } cases[] = {
        {"rtmp://127.0.0.1:1935/live/k1", "rtmp%3A%2F%2F127.0.0.1%3A1935%2Flive%2Fk1"},
        {"rtmp://h/live/k&action=stop", "rtmp%3A%2F%2Fh%2Flive%2Fk%26action%3Dstop"},
        {"rtmp://h/live/k#frag", "rtmp%3A%2F%2Fh%2Flive%2Fk%23frag"},
        {"rtmp://h/live/\"k'<x>", "rtmp%3A%2F%2Fh%2Flive%2F%22k%27%3Cx%3E"},
        {"rtmp://h/a b+c%2F", "rtmp%3A%2F%2Fh%2Fa%20b%2Bc%252F"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        const std::string url = BroadcastNS::PlayPageUrl(19010, c.stream);
        EXPECT_EQ(std::string("http://127.0.0.1:19010/videoplayer.html?action=play&url=") + c.encoded, url);
        // What the page reads back: one action, and the stream address whole.
        const QUrlQuery query(QUrl(QString::fromStdString(url)));
        EXPECT_EQ(QStringList{"play"}, query.allQueryItemValues("action")) << c.stream;
        EXPECT_EQ(QString::fromUtf8(c.stream), query.queryItemValue("url", QUrl::FullyDecoded)) << c.stream;
        EXPECT_TRUE(QUrl(QString::fromStdString(url)).fragment().isEmpty()) << c.stream;
    }
    EXPECT_EQ("http://127.0.0.1:4242/videoplayer.html?action=stop", BroadcastNS::StopPageUrl(4242));
    // No port, no page.
    EXPECT_EQ("", BroadcastNS::PlayPageUrl(0, "rtmp://h/live/k"));
    EXPECT_EQ("", BroadcastNS::StopPageUrl(0));
}

TEST(BroadcastPage, ThePlayerPagePortIsOnlyOneTheWebServerBound)
{
    testsupport::TempDir dir;
    ManagerNS::CWebServer server(0, dir.Path());
    EXPECT_EQ(0, BroadcastNS::PlayerPagePort(server));
    server.Start();
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(server.Port(), BroadcastNS::PlayerPagePort(server));
    server.Exit();
    EXPECT_EQ(0, BroadcastNS::PlayerPagePort(server));
}

TEST(BroadcastPage, VideoGeometryTable)
{
    struct Case
    {
        QSize area;
        double ratio;
        QRect video;
        QRect control;
    } cases[] = {
        {{1000, 502}, 16.0 / 9.0, {79, 14, 842, 474}, {179, 428, 741, 60}},
        {{800, 474}, 4.0 / 3.0, {103, 14, 594, 446}, {203, 400, 493, 60}},
        {{1398, 600}, 16.0 / 9.0, {191, 14, 1016, 572}, {291, 526, 915, 60}},
        // Wider than the area: the picture overhangs both sides evenly.
        {{800, 500}, 21.0 / 9.0, {-150, 14, 1101, 472}, {-50, 426, 1000, 60}},
    };
    for (const Case& c : cases)
    {
        const auto g = VideoStreamingForm::ComputeVideoGeometry(c.area, c.ratio);
        EXPECT_EQ(c.video, g.video) << c.area.width() << "x" << c.area.height();
        EXPECT_EQ(c.control, g.control) << c.area.width() << "x" << c.area.height();
    }
}

TEST(BroadcastPage, LaysOutTheVideoAreaOnShowAndResize)
{
    testsupport::GuiApp();
    // A 16:9 resolution chosen, as the engine's list gives it.
    ManagerNS::CStreamingManager& streaming = ManagerNS::CStreamingManager::Instance();
    streaming.GetResolutionList() = {{1280, 720, 2000, "720p"}};
    ManagerNS::StreamingSetting setting = streaming.GetStreamingSetting();
    setting.resolution = 0;
    streaming.SetStreamingSetting(setting);
    VideoStreamingForm page;
    page.resize(1398, 916);
    page.show();
    ASSERT_TRUE(PumpUntil([&] { return page.isVisible() && page.VideoLabel()->width() > 400; }));
    QWidget* area = page.VideoLabel()->parentWidget();
    const auto g = VideoStreamingForm::ComputeVideoGeometry(
        area->size(), ManagerNS::CStreamingManager::Instance().GetAspectRatio());
    EXPECT_EQ(g.video, page.VideoLabel()->geometry());
    ASSERT_NE(nullptr, page.PlayerView());
    EXPECT_EQ(g.video, page.PlayerView()->geometry());
    EXPECT_EQ(g.control, page.ControlWidget()->geometry());
    // The leave button shows only while the pointer is over the control strip.
    auto* power = page.findChild<QPushButton*>("powerButton");
    EXPECT_FALSE(power->isVisible());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(page.ControlWidget(), &enter);
    EXPECT_TRUE(power->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(page.ControlWidget(), &leave);
    EXPECT_FALSE(power->isVisible());
    testsupport::SaveScreenshot(&page, "broadcast_page");
}

TEST(BroadcastPage, NotifyCountdown)
{
    testsupport::GuiApp();
    VideoStreamingForm page;
    QPushButton* button = page.NotifyButton();
    EXPECT_FALSE(button->isEnabled());

    // The server allows notifying: enabled at once.
    page.ProcessFollowerNotifyTimeout(true, 0);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ("Notification", button->text());

    // Refusing the question changes nothing.
    testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "cancelButton"); });
    page.on_notifyButton_clicked();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(0, page.NotifyMinutesLeft());

    // Accepting starts the hour: 60 at once, then one step a minute.
    testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "okButton"); });
    page.on_notifyButton_clicked();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ("Notification..60Mins", button->text());
    page.OnNotifyButtonTimer();  // the minute's tick
    EXPECT_EQ("Notification..59Mins", button->text());

    struct Case
    {
        uint32 timeout;
        const char* text;
        bool enabled;
    } cases[] = {
        {15, "Notification..15Mins", false},
        {1, "Notification..1Mins", false},
        {0, "Notification", true},
        // The server's minutes are bounded by a day.
        {100000, "Notification..1440Mins", false},
        {0xffffffffu, "Notification..1440Mins", false},
    };
    for (const Case& c : cases)
    {
        page.ProcessFollowerNotifyTimeout(false, c.timeout);
        EXPECT_EQ(c.text, button->text().toStdString()) << c.timeout;
        EXPECT_EQ(c.enabled, button->isEnabled()) << c.timeout;
    }
    // The last minute runs out: enabled again.
    page.ProcessFollowerNotifyTimeout(false, 1);
    page.OnNotifyButtonTimer();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ("Notification", button->text());
}

TEST(BroadcastPage, MovingASliderWhileMutedUnmutesFirst)
{
    testsupport::GuiApp();
    VideoStreamingForm page;
    page.on_audioMuteButton_clicked();
    EXPECT_TRUE(page.IsSpeakerMuted());
    EXPECT_TRUE(page.AudioMuteButton()->styleSheet().contains("toolbar_ic_music_off.png"));
    page.VolumeSlider()->setValue(55);
    EXPECT_FALSE(page.IsSpeakerMuted());
    EXPECT_TRUE(page.AudioMuteButton()->styleSheet().contains("toolbar_ic_music.png"));
    EXPECT_FALSE(page.AudioMuteButton()->styleSheet().contains("_off"));

    page.on_micMuteButton_clicked();
    EXPECT_TRUE(page.IsMicMuted());
    EXPECT_TRUE(page.MicMuteButton()->styleSheet().contains("toolbar_ic_mic_close.png"));
    page.MicSlider()->setValue(70);
    EXPECT_FALSE(page.IsMicMuted());
    EXPECT_TRUE(page.MicMuteButton()->styleSheet().contains("toolbar_ic_mic.png"));
    const std::string log = testsupport::ReadFileBytes(g_logFile);
    EXPECT_NE(std::string::npos, log.find("Audio vol=55"));
    EXPECT_NE(std::string::npos, log.find("MIC vol=70"));
}

TEST(BroadcastPage, LeavingWithoutAChannelAsksNothingAndDropsThePlayer)
{
    testsupport::GuiApp();
    VideoStreamingForm page;
    ASSERT_NE(nullptr, page.PlayerView());
    EXPECT_TRUE(page.LeaveChannel(false));
    EXPECT_NE(nullptr, page.PlayerView());
    EXPECT_TRUE(page.LeaveChannel(true));
    EXPECT_EQ(nullptr, page.PlayerView());
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    // Later steps that touch the player skip it and still do their own part.
    const int port = BroadcastNS::PlayerPagePort();
    page.ProcessPlayerStart("rtmp://127.0.0.1/live/x");
    EXPECT_EQ(BroadcastNS::PlayPageUrl(port, "rtmp://127.0.0.1/live/x"), page.PlayerAddress());
    page.ProcessKestovaLogout();
    EXPECT_EQ(BroadcastNS::StopPageUrl(port), page.PlayerAddress());
    page.TabContent()->setCurrentIndex(0);
    page.ProcessChangeUIPage(1);
    EXPECT_EQ(1, page.TabContent()->currentIndex());
    EXPECT_EQ(nullptr, page.PlayerView());
}

TEST(BroadcastPage, WithoutTheLocalWebServerThePlayerLoadsNoPage)
{
    // The program's web server does not run in this test: whatever listens on
    // its fixed port must not be handed the stream address.
    testsupport::GuiApp();
    ASSERT_EQ(0, BroadcastNS::PlayerPagePort());
    VideoStreamingForm page;
    const std::string stream = "rtmp://127.0.0.1:1935/live/secretkey77&action=stop#x";
    page.ProcessPlayerStart(stream);
    EXPECT_EQ("", page.PlayerAddress());
    EXPECT_EQ(QUrl("about:blank"), page.PlayerView()->url());
    const std::string log = testsupport::ReadFileBytes(g_logFile);
    EXPECT_NE(std::string::npos, log.find("no player page: the local web server is not running"));
    EXPECT_EQ(std::string::npos, log.find("secretkey77"));
    EXPECT_EQ(std::string::npos, log.find(":19010/"));
    page.ProcessKestovaLogout();
    EXPECT_EQ("", page.PlayerAddress());
}

TEST(BroadcastPage, KickAndFollowBoxes)
{
    testsupport::GuiApp();
    VideoStreamingForm page;
    // Another user kicked while not broadcasting: nothing to tell.
    EXPECT_TRUE(ShowsNoBox([&] { page.ProcessUserKicked(4242, "spam"); }));
    {
        // Oneself: always told, the reason as plain text.
        testsupport::BoxAnswer box("okButton", std::chrono::seconds(30));
        page.ProcessUserKicked(ManagerNS::CMyInfoManager::Instance()->GetUserId(), "<b>rude</b>");
        EXPECT_TRUE(box.Seen());
        EXPECT_EQ("You are forced to leave this room, reason:<b>rude</b>", box.Text());
    }
    // A follow that failed shows nothing.
    EXPECT_TRUE(ShowsNoBox([&] { page.ProcessUserFollow(1, 3, 0); }));
    {
        testsupport::BoxAnswer box("okButton", std::chrono::seconds(30));
        page.ProcessUserFollow(1, 0, 12);
        EXPECT_TRUE(box.Seen());
        EXPECT_FALSE(box.Text().contains("12"));
    }
    // A failed ban is only logged.
    page.ProcessBanUserResult(777, false);
    EXPECT_NE(std::string::npos, testsupport::ReadFileBytes(g_logFile).find("ban user 777 failed"));
}

TEST(MainWindow, PagesOverlayAndSystemLines)
{
    testsupport::GuiApp();
    MainWindow window(nullptr, nullptr);
    EXPECT_EQ(&window, g_pMainWindow);
    EXPECT_EQ(0, window.Pages()->currentIndex());
    ZVTextEdit* chat = window.BroadcastPage()->Chat()->History();

    // On the home page the state goes to the chat, the overlay stays hidden.
    N::ChannelConnectingNotifyManager().Notify();
    EXPECT_TRUE(PumpUntil([&] { return chat->toPlainText().contains("Connecting Channel server"); }));
    EXPECT_FALSE(window.Overlay()->isVisible());

    // A page change raised on another thread lands after the raise returned.
    testsupport::RaiseOnOtherThread([] { N::ChangeUIPageNotifyManager().Notify(1); });
    EXPECT_TRUE(PumpUntil([&] { return window.CurrentPage() == 1 && window.Pages()->currentIndex() == 1; }));

    N::ZVStreamConnectingNotifyManager().Notify();
    EXPECT_TRUE(window.Overlay()->isVisible());
    EXPECT_EQ(QRect(5, 40, window.width() - 10, window.height() - 40), window.Overlay()->geometry());
    testsupport::SaveScreenshot(&window, "main_window_connecting");
    N::ZVStreamConnectedNotifyManager().Notify();
    EXPECT_FALSE(window.Overlay()->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return chat->toPlainText().contains("Streaming server is connected"); }));

    // The debug-only page buttons do not change the remembered page.
    window.on_pageBackButton_clicked();
    EXPECT_EQ(0, window.Pages()->currentIndex());
    EXPECT_EQ(1, window.CurrentPage());
    N::ChangeUIPageNotifyManager().Notify(0);
    EXPECT_EQ(0, window.CurrentPage());

    // Maximise first, then back to normal.
    window.on_maxButton_clicked();
    EXPECT_TRUE(PumpUntil([&] { return window.isMaximized(); }));
    window.on_maxButton_clicked();
    EXPECT_TRUE(PumpUntil([&] { return !window.isMaximized(); }));
    testsupport::SaveScreenshot(&window, "main_window_home");
}

// A session that fails while its connection is being made ends with the home
// page back before the overlay's hide comes: the overlay goes all the same, or
// it swallows every click below the title bar.
TEST(MainWindow, OverlayGoesWhenTheSessionEndsWhateverPageIsShown)
{
    testsupport::GuiApp();
    MainWindow window(nullptr, nullptr);
    struct Case
    {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"left or failed", [] { N::ChannelLeaveNotifyManager().Notify(); }},
        {"channel made", [] { N::ChannelConnectedNotifyManager().Notify(); }},
        {"stream made", [] { N::ZVStreamConnectedNotifyManager().Notify(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        N::ChangeUIPageNotifyManager().Notify(1);
        N::ChannelConnectingNotifyManager().Notify();
        ASSERT_TRUE(window.Overlay()->isVisible());
        N::ChangeUIPageNotifyManager().Notify(0);
        c.end();
        EXPECT_FALSE(window.Overlay()->isVisible());
        // A click on the home page reaches the home page.
        QWidget* home = window.HomePage();
        QWidget* under = window.childAt(home->mapTo(&window, home->rect().center()));
        EXPECT_TRUE(under == home || home->isAncestorOf(under));
    }
}

TEST(MainWindow, UpdateQuestionStreamErrorAndAlreadyInChannelBoxes)
{
    testsupport::GuiApp();
    MainWindow window(nullptr, nullptr);
    window.show();
    // Refusing the update keeps the program as it is.
    {
        testsupport::BoxAnswer box("cancelButton", std::chrono::seconds(30));
        window.OnShowUpdateDialog();
        EXPECT_TRUE(box.Seen());
        EXPECT_EQ(QString("New version %1 available, Do you want to update now?")
                      .arg(ManagerNS::CUpdateManager::Instance()->GetTargetVersion()),
                  box.Text());
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(std::string::npos, testsupport::ReadFileBytes(g_logFile).find("choose not update"));

    // A stream that fails to connect is told, and the connecting veil goes.
    N::ChangeUIPageNotifyManager().Notify(1);
    N::ZVStreamConnectingNotifyManager().Notify();
    ASSERT_TRUE(window.Overlay()->isVisible());
    {
        testsupport::BoxAnswer box("okButton", std::chrono::seconds(30));
        N::ZVStreamErrorNotifyManager().Notify();
        EXPECT_TRUE(box.Seen());
        EXPECT_EQ("Error when connecting to streaming server, please try later", box.Text());
    }
    EXPECT_FALSE(window.Overlay()->isVisible());
    {
        testsupport::BoxAnswer box("okButton", std::chrono::seconds(30));
        testsupport::RaiseOnOtherThread([] { N::UserAlreadyInChannelNotifyManager().Notify(); });
        EXPECT_TRUE(PumpUntil([&] { return box.Seen(); }));
        EXPECT_EQ("User already in the channel", box.Text());
    }
    EXPECT_TRUE(window.isVisible());
    N::ChangeUIPageNotifyManager().Notify(0);
}

// The go-live question for title and cover: a window manager-less X display
// shows where each window lands.
TEST(GoLiveDialog, FitsItsContentAndThePictureChooserOpensOverIt)
{
    testsupport::GuiApp();
    CoverPhotoWidget::SetImageChooser(nullptr);  // the program's own file dialog
    QRect frame, content, chooser;
    bool askedForAFile = false;
    testsupport::AnswerNextModal(
        [&](QWidget* box)
        {
            frame = box->frameGeometry();
            auto* widget = box->findChild<CoverPhotoWidget*>();
            ASSERT_NE(widget, nullptr);
            content = QRect(widget->mapTo(box, QPoint(0, 0)), widget->size());
            testsupport::AnswerNextModal(
                [&](QWidget* files)
                {
                    askedForAFile = qobject_cast<QFileDialog*>(files) != nullptr;
                    chooser = files->frameGeometry();
                    files->close();
                });
            testsupport::ClickChild(widget, "openImageButton");
            testsupport::ClickChild(box, "closeButton");
        });
    EXPECT_EQ(ShowCoverPhotoDialog(nullptr), 0);
    // The frame holds the content with its 4-pixel margin and nothing beside it.
    EXPECT_LE(frame.width() - (content.right() + 1), 4) << frame.width() << " for " << content.width();
    ASSERT_TRUE(askedForAFile);
    EXPECT_LE(std::abs(chooser.center().x() - frame.center().x()), 1) << chooser.x() << " over " << frame.x();
    EXPECT_LE(std::abs(chooser.center().y() - frame.center().y()), 1) << chooser.y() << " over " << frame.y();
}

TEST(MainWindow, CentresTheSignInWindow)
{
    testsupport::GuiApp();
    QWidget base;
    base.setGeometry(100, 100, 1000, 800);
    QWidget w;
    w.resize(401, 301);
    MainWindow::CenterWidget(&base, &w);
    const QRect b = base.frameGeometry();
    EXPECT_EQ(b.x() + b.width() / 2 - w.frameGeometry().width() / 2, w.frameGeometry().x());
    EXPECT_EQ(b.y() + b.height() / 2 - w.frameGeometry().height() / 2, w.frameGeometry().y());
}
}  // namespace

int main(int argc, char** argv)
{
    testsupport::XvfbDisplay display;
    if (const int early = testsupport::BeginDisplayTestMain(argc, argv, display, true); early >= 0)
        return early;
    testsupport::TempDir home("shell-window-home");
    shelltest::UseScratchHome(home);
    g_logFile = home / "kestovapc.supp";
    CLogger::Instance().SetOutput(g_logFile, LOG_LEVEL_DEBUG, 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    testsupport::GuiApp();
    return RUN_ALL_TESTS();
}
