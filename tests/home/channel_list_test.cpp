// The lobby grid against the lab: tiles in the server's order with titles and
// viewer counts, covers that come late (also for tiles already gone), and a
// click that asks for a sign-in first and then opens the channel only in
// lab-test or debug runs.
#include <QLabel>
#include <QListView>
#include <QPointer>

#include "HomeTestSupport.h"
#include "src/GUI/src/home/ChannelButtonWidget.h"
#include "src/GUI/src/home/ChannelListForm.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/GUI/src/res/UiText.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/main/StartupSetting.h"

using ManagerNS::CChannelManager;

namespace
{
struct Form
{
    ChannelListForm form;
    Form()
    {
        form.resize(1150, 700);
        form.show();
    }
    int Rows() const { return form.ListView()->model() ? form.ListView()->model()->rowCount() : 0; }
    ChannelButtonWidget* Tile(int row) const
    {
        QAbstractItemModel* model = form.ListView()->model();
        if (model == nullptr || row >= model->rowCount())
            return nullptr;
        return qobject_cast<ChannelButtonWidget*>(form.ListView()->indexWidget(model->index(row, 0)));
    }
    // Waits until the grid shows `rows` tiles (the view makes them when it lays out).
    bool WaitForTiles(int rows)
    {
        return testsupport::PumpUntil(
            [&]
            {
                if (Rows() != rows)
                    return false;
                for (int i = 0; i < rows; ++i)
                    if (Tile(i) == nullptr)
                        return false;
                return true;
            });
    }
    void Click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ChannelButtonWidget* tile = Tile(row);
        ASSERT_NE(nullptr, tile);
        const QPoint at = tile->mapTo(&form, QPoint(100, 90));
        testsupport::SendMouse(&form, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
        testsupport::SendMouse(&form, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    }
};

QString LabelText(QWidget* tile, const char* name) { return tile->findChild<QLabel*>(name)->text(); }

// Channel ids of the joins the channel server received since `mark`.
std::vector<int> Joins(int mark)
{
    std::vector<int> ids;
    for (const std::string& frame : hometest::ChannelFrames(1, mark))
    {
        rapidjson::Document doc;
        doc.Parse(frame.c_str());
        if (doc.IsObject() && doc.HasMember("ChannelId"))
            ids.push_back(doc["ChannelId"].GetInt());
    }
    return ids;
}

// The lab keeps the channel's cover request unanswered until its faults are cleared.
void HoldCover(int channelId)
{
    hometest::Lab().Control("POST", "/control/faults",
                            R"({"server":"content","action":"hold","match":"/avatar/subchannel/)" +
                                std::to_string(channelId % 1000) + "/" + std::to_string(channelId) + "/0." +
                                std::to_string(channelId) + R"(.jpg"})");
}
}  // namespace

TEST(ChannelList, LobbyTilesKeepTheServersOrderWithTitlesAndViewerCounts)
{
    testsupport::GuiApp();
    Form f;
    EXPECT_EQ(0, f.Rows());
    hometest::StartServiceRoad();
    ASSERT_TRUE(f.WaitForTiles(3));

    // The live seed channels, in the seed's (the reply's) order.
    std::vector<const rapidjson::Value*> live;
    for (const auto& channel : hometest::Seed()["channels"].GetArray())
        if (channel["live"].GetBool())
            live.push_back(&channel);
    ASSERT_EQ(3u, live.size());
    for (int i = 0; i < 3; ++i)
    {
        ChannelButtonWidget* tile = f.Tile(i);
        EXPECT_EQ((*live[i])["id"].GetInt(), tile->Channel()->GetChannelId());
        EXPECT_EQ(QString::fromUtf8((*live[i])["title"].GetString()), LabelText(tile, "titleLabel"));
        EXPECT_EQ(QString::number((*live[i])["viewers"].GetInt()), LabelText(tile, "ccuLabel"));
    }
    EXPECT_TRUE(testsupport::PumpUntil([&] { return f.Tile(0)->HasCover() && f.Tile(2)->HasCover(); }));

    // The "Hot" rebuild takes the list the manager holds: new tiles, same order.
    QPointer<ChannelButtonWidget> old = f.Tile(0);
    f.form.RefreshHotChannelList();
    ASSERT_TRUE(f.WaitForTiles(3));
    EXPECT_TRUE(testsupport::PumpUntil([&] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return old.isNull(); }));
    EXPECT_EQ(500001, f.Tile(0)->Channel()->GetChannelId());
    EXPECT_TRUE(testsupport::PumpUntil([&] { return f.Tile(1)->HasCover(); }));
    testsupport::SaveScreenshot(&f.form, "channel_list");
}

TEST(ChannelList, LateCoversReachTheirTileAndAreDroppedWhenItIsGone)
{
    testsupport::GuiApp();
    hometest::Lab().Control("DELETE", "/control/faults");
    HoldCover(500002);
    HoldCover(500003);
    Form f;
    hometest::StartServiceRoad();
    ASSERT_TRUE(f.WaitForTiles(3));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return f.Tile(0)->HasCover(); }));
    EXPECT_FALSE(f.Tile(1)->HasCover());
    EXPECT_FALSE(f.Tile(2)->HasCover());

    // The tile waiting for 500003's cover goes away with a rebuild; its picture
    // then reaches nothing, and the new tile of that channel gets one.
    QPointer<ChannelButtonWidget> gone = f.Tile(2);
    f.form.RefreshHotChannelList();
    ASSERT_TRUE(f.WaitForTiles(3));
    EXPECT_TRUE(testsupport::PumpUntil([&] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull(); }));
    hometest::Lab().Control("DELETE", "/control/faults");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return f.Tile(1)->HasCover() && f.Tile(2)->HasCover(); }));
}

TEST(ChannelList, ClickOpensTheChannelOnlyInLabTestOrDebugRuns)
{
    testsupport::GuiApp();
    int signInAsked = 0;
    WebLoginNS::SetShowWebLogin([&] { ++signInAsked; });
    Form f;
    hometest::StartServiceRoad();
    hometest::SignIn(100004);
    ASSERT_TRUE(f.WaitForTiles(3));

    struct Case
    {
        const char* name;
        bool labTest;
        bool debug;
        Qt::KeyboardModifiers modifiers;
        bool joins;
        bool refused;  // the "not supported" box
    };
    const Case cases[] = {
        {"lab test", true, false, Qt::NoModifier, true, false},
        {"lab test, Control alone", true, false, Qt::ControlModifier, false, false},
        {"lab test, Control and Shift", true, false, Qt::ControlModifier | Qt::ShiftModifier, true, false},
        {"release run", false, false, Qt::NoModifier, false, true},
        {"debug run", false, true, Qt::NoModifier, true, false},
    };
    for (const Case& c : cases)
    {
        const int mark = hometest::JournalMark();
        std::unique_ptr<testsupport::BoxAnswer> box;
        if (c.refused)
            box.reset(new testsupport::BoxAnswer);
        // The run's settings as the command line would give them, for the click only.
        const StartupSetting saved = AppStartupSetting();
        StartupSetting run;
        std::string program = "corvane", debug = "-debug", code = StartupSetting::kDefaultDebugCode;
        char* argv[] = {&program[0], &debug[0], &code[0]};
        run.Parse(c.debug ? 3 : 1, argv);
        run.bLabTest = c.labTest;
        AppStartupSetting() = run;
        f.Click(1, c.modifiers);
        AppStartupSetting() = saved;
        if (c.joins)
        {
            EXPECT_TRUE(testsupport::PumpUntil([&] { return Joins(mark) == std::vector<int>{500002}; })) << c.name;
            EXPECT_TRUE(testsupport::PumpUntil([] { return CChannelManager::Instance()->GetChannelId() == 500002; }))
                << c.name;
            CChannelManager::Instance()->LeaveChannel(false);
            EXPECT_TRUE(testsupport::PumpUntil([] { return CChannelManager::Instance()->GetChannelId() == 0; }))
                << c.name;
        }
        else
        {
            if (c.refused)
            {
                EXPECT_TRUE(testsupport::PumpUntil([&] { return box->Seen(); })) << c.name;
                EXPECT_EQ(TextNS::trans("Watching live show is not supported in this version"), box->Text());
            }
            // Nothing was posted: a round trip of the "ui" queue later, no join.
            testsupport::PumpFor(std::chrono::milliseconds(300));
            EXPECT_TRUE(Joins(mark).empty()) << c.name;
        }
    }
    EXPECT_EQ(0, signInAsked);
    WebLoginNS::SetShowWebLogin(nullptr);
}

TEST(ChannelList, ClickWhileSignedOutAsksForTheSignInAndWatchesAfterIt)
{
    testsupport::GuiApp();
    int signInAsked = 0;
    WebLoginNS::SetShowWebLogin([&] { ++signInAsked; });
    Form f;
    hometest::StartServiceRoad();
    ASSERT_TRUE(f.WaitForTiles(3));
    const int mark = hometest::JournalMark();

    f.Click(2);
    EXPECT_EQ(1, signInAsked);
    testsupport::PumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(Joins(mark).empty());

    // The sign-in runs the kept watch step once, for that channel.
    hometest::SignIn(100004);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Joins(mark) == std::vector<int>{500003}; }));
    testsupport::PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, Joins(mark).size());
    WebLoginNS::SetShowWebLogin(nullptr);
}
