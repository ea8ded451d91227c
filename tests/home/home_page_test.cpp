// The home page against the lab: what it shows, and the go-live flow from the
// "Start Streaming" button: the sign-in first, the DJ check (queued), the
// not-a-DJ and failed-check answers, the title and cover dialog with the
// upload, the "connecting..." box, the channel manager's steps up to the
// recording engine's start and the stream reported up, and the 10 s time-out.
#include <dlfcn.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <thread>

#include "FakeEngineAccess.h"
#include "HomeTestSupport.h"
#include "UrlRecorder.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/cover/CoverPhotoWidget.h"
#include "src/GUI/src/home/AdvBannerPanel.h"
#include "src/GUI/src/home/ChannelButtonWidget.h"
#include "src/GUI/src/home/ChannelListForm.h"
#include "src/GUI/src/home/HomePageForm.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/res/AdvBannerManager.h"

using ManagerNS::CChannelManager;

namespace
{
// An engine callback on a thread of its own, as the engine raises it.
void FromEngine(void (*call)(nsStreamSDK::EventInterface&))
{
    // Reads the fake's handler under its mutex and runs the callback on a new thread, joined
    // before returning. The callback therefore runs off the main thread, and the test still waits
    // for it to finish.
    nsStreamSDK::EventInterface* handler;
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        handler = Fake().handler;
    }
    ASSERT_NE(handler, nullptr);
    std::thread([handler, call] { call(*handler); }).join();
}

// Counts the server's journal entries whose target begins with the given prefix. For example,
// "/auth/djid?x=1" matches "/auth/djid", because a compare result of 0 adds 1.
int Requests(const std::string& server, const std::string& target)
{
    rapidjson::Document doc = hometest::ControlJson("/control/journal?kind=http&server=" + server);
    int n = 0;
    if (doc.IsObject() && doc.HasMember("entries"))
        for (const auto& e : doc["entries"].GetArray())
        {
            const std::string t = e["target"].GetString();
            n += t.compare(0, target.size(), target) == 0;
        }
    return n;
}

int AuthConnections()
{
    rapidjson::Document doc = hometest::ControlJson("/control/journal?kind=open&server=auth");
    // Returns -1 when the journal cannot be read, so a count compared against it is still well
    // defined.
    return doc.IsObject() && doc.HasMember("entries") ? static_cast<int>(doc["entries"].Size()) : -1;
}

std::vector<TimeoutMessageBoxWidget*> ConnectingBoxes(QWidget* page)
{
    std::vector<TimeoutMessageBoxWidget*> out;
    // findChildren searches the whole tree below the page, so a box at any depth is found.
    for (auto* box : page->findChildren<TimeoutMessageBoxWidget*>())
        out.push_back(box);
    return out;
}

struct Page
{
    HomePageForm page;
    // Each request for the sign-in page is counted here instead of opening it.
    int signInAsked = 0;
    int connecting = 0;
    // Disconnects from the notify signal when the Page is destroyed, so the lambda never runs
    // after its counter is gone.
    boost::signals2::scoped_connection onConnecting;
    Page()
    {
        WebLoginNS::SetShowWebLogin([this] { ++signInAsked; });
        onConnecting = N::ChannelConnectingNotifyManager().GetSignal().connect([this] { ++connecting; });
        page.show();
    }
    ~Page() { WebLoginNS::SetShowWebLogin(nullptr); }
    void StartStreaming() { ASSERT_TRUE(testsupport::ClickChild(&page, "myChannelButton")); }
};

// With a kept path, file id and title, the dialog can be accepted at once without an upload.
void PresetCover()
{
    const std::string saved = hometest::WritePicture("saved_cover.png", 428, 360, false);
    ManagerNS::CMyInfoManager::Instance()->SetCoverPhoto(saved, "http://127.0.0.1:1/download/kept");
    ManagerNS::CMyInfoManager::Instance()->SetStreamTitle("Evening songs");
}
}  // namespace

TEST(HomePage, ShowsThePanelTheBannersAndTheLobby)
{
    testsupport::GuiApp();
    Page p;
    p.page.resize(1398, 916);
    hometest::StartServiceRoad();
    ManagerNS::CAdvBannerManager::Instance()->Init();
    hometest::SignIn(100001);
    ChannelListForm* list = p.page.ChannelList();
    // Returns null until the model has the row and a ChannelButtonWidget stands in that row's
    // cell.
    auto tile = [&](int row) -> ChannelButtonWidget*
    {
        QAbstractItemModel* model = list->ListView()->model();
        if (model == nullptr || model->rowCount() <= row)
            return nullptr;
        return qobject_cast<ChannelButtonWidget*>(list->ListView()->indexWidget(model->index(row, 0)));
    };
    // Waits for the first three tiles to have their covers and for all three banners.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                if (tile(i) == nullptr || !tile(i)->HasCover())
                    return false;
            return p.page.BannerPanel()->Banners().size() == 3;
        }));
    EXPECT_FALSE(p.page.findChild<QPushButton*>("followingButton")->isVisible());
    EXPECT_TRUE(p.page.findChild<QPushButton*>("liveChannelButton")->isVisible());
    EXPECT_EQ(TextNS::trans("Start Streaming"), p.page.findChild<QPushButton*>("myChannelButton")->text());
    EXPECT_EQ(TextNS::trans("Hot"), p.page.findChild<QPushButton*>("liveChannelButton")->text());
    testsupport::PumpFor(std::chrono::milliseconds(300));  // the panel's avatar and balance
    testsupport::SaveScreenshot(&p.page, "home_page");

    // "Hot" rebuilds the grid from the list the manager holds.
    QPointer<ChannelButtonWidget> first = tile(0);
    ASSERT_TRUE(testsupport::ClickChild(&p.page, "liveChannelButton"));
    EXPECT_TRUE(testsupport::PumpUntil(
        [&]
        {
            // Handles pending deleteLater calls on each check, so the old tile is really gone
            // before the test looks at the new one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.isNull() && tile(0) != nullptr;
        }));
    EXPECT_EQ(500001, tile(0)->Channel()->GetChannelId());
}

TEST(HomePage, SignedOutTheSignInOpensAndTheNotADjAnswerFollowsIt)
{
    testsupport::GuiApp();
    hometest::UrlRecorder desktop;
    Page p;
    hometest::StartServiceRoad();
    p.StartStreaming();
    // Signed out, the click only asks for the sign-in; no DJ check is sent.
    EXPECT_EQ(1, p.signInAsked);
    testsupport::PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(0, Requests("webapi", "/auth/djid"));

    // The sign-in runs the kept step: the DJ check, then the not-a-DJ box; OK
    // opens the DJ application site.
    testsupport::BoxAnswer box;
    hometest::SignIn(100004);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return box.Seen(); }));
    EXPECT_EQ(TextNS::trans("You are not a DJ, you will be redirect to DJ Application website"), box.Text());
    ASSERT_EQ(1u, desktop.opened.size());
    // The DJ application site opened is the sign-in address followed by "/".
    EXPECT_EQ(QString::fromStdString(ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::SignIn)) + "/",
              desktop.opened[0].toString());
    EXPECT_EQ(1, Requests("webapi", "/auth/djid"));
    EXPECT_EQ(0, p.connecting);

    // The box closed with its close button opens nothing.
    testsupport::BoxAnswer closed("closeButton");
    p.StartStreaming();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return closed.Seen(); }));
    testsupport::PumpFor(std::chrono::milliseconds(100));
    // No further address was opened, and the sign-in page was not asked for again because the user
    // is now signed in.
    EXPECT_EQ(1u, desktop.opened.size());
    EXPECT_EQ(1, p.signInAsked);
}

TEST(HomePage, FailedDjCheckIsToldAndTheAuthConnectionSignsInAgain)
{
    testsupport::GuiApp();
    Page p;
    hometest::StartServiceRoad();
    hometest::SignIn(100001);
    // Taken before the fault, so any later count above it means a new connection was opened.
    const int connections = AuthConnections();
    // Only the next DJ check fails (count 1), with a 500 reply.
    hometest::Lab().Control("POST", "/control/faults",
                            R"({"server":"webapi","action":"reply","match":"/auth/djid","count":1,"status":500,)"
                            R"("body":"{}"})");
    testsupport::BoxAnswer box;
    p.StartStreaming();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return box.Seen(); }));
    EXPECT_EQ(TextNS::trans("unable to check your DJ status now, please try again later"), box.Text());
    // The connection is made again and the remembered access token signs in.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return AuthConnections() > connections; }));
    EXPECT_EQ(0, p.connecting);
    hometest::Lab().Control("DELETE", "/control/faults");
}

TEST(HomePage, DjGoesLiveThroughTheCoverDialogAndTheChannelManager)
{
    testsupport::GuiApp();
    Page p;
    hometest::StartServiceRoad();
    hometest::SignIn(100001);
    ManagerNS::CMyInfoManager::Instance()->SetCoverPhoto("", "");
    ManagerNS::CMyInfoManager::Instance()->SetStreamTitle("");
    Fake().Take();
    // Later journal reads look only at entries made after this mark.
    const int mark = hometest::JournalMark();
    // A slow DJ check: the page must not wait for it.
    hometest::Lab().Control("POST", "/control/faults",
                            R"({"server":"webapi","action":"stall","match":"/auth/djid","count":1,"ms":800})");

    bool dialogSeen = false;
    QString titleRefusal;
    const std::string picture = hometest::WritePicture("live_cover.png", 900, 700, false);
    testsupport::AnswerNextModal(
        [&](QWidget* dialog)
        {
            dialogSeen = true;
            auto* widget = dialog->findChild<CoverPhotoWidget*>();
            ASSERT_NE(nullptr, widget);
            testsupport::SaveScreenshot(dialog, "home_cover_dialog");
            {
                testsupport::BoxAnswer refusal;
                testsupport::ClickChild(widget, "okButton");
                titleRefusal = refusal.Text();
            }
            widget->findChild<QLineEdit*>("titleEdit")->setText("Evening songs");
            CoverPhotoWidget::SetImageChooser([&](QWidget*) { return QStringList{QString::fromStdString(picture)}; });
            testsupport::ClickChild(widget, "openImageButton");
            CoverPhotoWidget::SetImageChooser(nullptr);
            testsupport::ClickChild(widget, "okButton");  // the upload runs; the dialog closes after it
        });
    p.StartStreaming();
    // The click came back while the DJ check was still on its way.
    EXPECT_FALSE(dialogSeen);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    // Waits for both the dialog and the one "connecting..." box that follows the accepted dialog.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dialogSeen && ConnectingBoxes(&p.page).size() == 1; }));
    EXPECT_EQ(TextNS::trans("Title cannot be empty!"), titleRefusal);
    EXPECT_EQ(1, p.connecting);
    // The cover went through the upload: its file id begins with the data address and
    // "/download/".
    EXPECT_EQ(0u, ManagerNS::CMyInfoManager::Instance()->GetCoverPhotoFid().rfind(
                      ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::Data) + "/download/", 0));
    testsupport::SaveScreenshot(ConnectingBoxes(&p.page)[0]->window(), "home_connecting_box");

    // The channel manager joins the own channel, gets the permission with the
    // issued address and starts the engine.
    ASSERT_TRUE(testsupport::PumpUntil([] { return FakeSaw("Start"); }));
    std::vector<int> joins;
    // Every channel frame of kind 1 since the mark is read for its ChannelId; there must be
    // exactly one, for channel 500001.
    for (const std::string& frame : hometest::ChannelFrames(1, mark))
    {
        rapidjson::Document doc;
        doc.Parse(frame.c_str());
        joins.push_back(doc["ChannelId"].GetInt());
    }
    EXPECT_EQ(std::vector<int>{500001}, joins);
    EXPECT_EQ(1u, hometest::ChannelFrames(160, mark).size());
    // The box is still up after the engine's start; only the engine's report removes it.
    EXPECT_EQ(1u, ConnectingBoxes(&p.page).size());

    // The engine reports the stream up: the box goes before its time-out.
    int page1 = 0;
    boost::signals2::scoped_connection onPage =
        N::ChangeUIPageNotifyManager().GetSignal().connect([&](int page) { page1 += page == 1; });
    ASSERT_NO_FATAL_FAILURE(FromEngine([](nsStreamSDK::EventInterface& e) { e.OnStarted(); }));
    EXPECT_TRUE(testsupport::PumpUntil(
        [&]
        {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return ConnectingBoxes(&p.page).empty();
        }));
    // After the report, the manager is connected and page 1 was asked for.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return CChannelManager::Instance()->IsConnected() && page1 >= 1; }));

    CChannelManager::Instance()->LeaveChannel(false);
    FromEngine([](nsStreamSDK::EventInterface& e) { e.OnStopped(); });
    hometest::Lab().Control("DELETE", "/control/faults");
}

TEST(HomePage, NoStreamWithinTenSecondsForceStopsAndTellsTheUser)
{
    testsupport::GuiApp();
    Page p;
    hometest::StartServiceRoad();
    hometest::SignIn(100001);
    PresetCover();
    Fake().Take();
    // The channel server never answers the broadcast permission.
    hometest::Lab().Control("POST", "/control/faults", R"({"server":"channel","action":"silence","match":160})");
    const int mark = hometest::JournalMark();
    // The kept cover lets OK close the dialog with no upload.
    testsupport::AnswerNextModal([](QWidget* dialog) { testsupport::ClickChild(dialog, "okButton"); });
    p.StartStreaming();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ConnectingBoxes(&p.page).size() == 1; }));
    TimeoutMessageBoxWidget* box = ConnectingBoxes(&p.page)[0];
    EXPECT_EQ("connecting...", box->findChild<QLabel*>("msgLabel")->text());
    // The frame of kind 160 was sent once, and the manager is in the own channel while it waits.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return hometest::ChannelFrames(160, mark).size() == 1; }));
    EXPECT_TRUE(CChannelManager::Instance()->IsInMyChannel());

    // After the time-out: the channel is left and the box says so with its OK.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return box->findChild<QLabel*>("msgLabel")->text() == "timeout, please try later"; },
        std::chrono::seconds(20)));
    EXPECT_TRUE(box->findChild<QPushButton*>("okButton")->isVisible());
    EXPECT_TRUE(testsupport::PumpUntil([] { return CChannelManager::Instance()->GetChannelId() == 0; }));
    // After the time-out, the channel id returns to 0 and a frame of kind 4 shows in the journal
    // since the mark.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !hometest::ChannelFrames(4, mark).empty(); }));
    // The engine was never started.
    EXPECT_FALSE(FakeSaw("Start"));
    testsupport::SaveScreenshot(box->window(), "home_connecting_timeout");
    // The box is deleted once its OK is clicked.
    testsupport::ClickChild(box, "okButton");
    EXPECT_TRUE(testsupport::PumpUntil(
        [&]
        {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return ConnectingBoxes(&p.page).empty();
        }));
    hometest::Lab().Control("DELETE", "/control/faults");
}

TEST(HomePage, CancelledCoverDialogStopsTheFlow)
{
    testsupport::GuiApp();
    Page p;
    hometest::StartServiceRoad();
    hometest::SignIn(100001);
    PresetCover();
    const int mark = hometest::JournalMark();
    bool seen = false;
    testsupport::AnswerNextModal(
        [&](QWidget* dialog)
        {
            seen = true;
            testsupport::ClickChild(dialog, "cancelButton");
        });
    p.StartStreaming();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return seen; }));
    // Pumps a further 300 ms so any step that ran late after the cancel would show up below.
    testsupport::PumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(ConnectingBoxes(&p.page).empty());
    EXPECT_EQ(0, p.connecting);
    // Cancelling sends no frame of kind 1, shows no box, gives no notice and leaves the channel id
    // at 0.
    EXPECT_TRUE(hometest::ChannelFrames(1, mark).empty());
    EXPECT_EQ(0, CChannelManager::Instance()->GetChannelId());
}
