// The mission card: progress, stages and icon from the ranking service and
// from pushes, the completed set, hiding, and which clicks open which links.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QUrl>
#include <string>

#include "LinkCatcher.h"
#include "LiveTestSupport.h"
#include "ZVLCommonProtocol.pb.h"
#include "src/GUI/src/live/SingerMissionPanel.h"
#include "src/logic/res/RankingSvcManager.h"

namespace
{
// Covers the singer mission card: the static BarValue and MissionIcon arithmetic, the set read
// from the ranking service after ChangeSinger, pushed updates through UpdatePushedMission, the
// completed page, the hide and show notifications, and which clicks and links open a URL. ServeSet
// queues one reply for the daily mission path, which the next ChangeSinger in Read consumes. Card
// reads the panel's labels, bar and page by object name. The mission tests reset the singer to 0
// at their end so the manager starts from no singer in later tests.
const char kMissionPath[] = "/mission/daily";
const int kSinger = 100001;

using livetest::LinkCatcher;

// Builds one mission object as JSON; the title is pasted in unescaped, so it must not contain a
// double quote or backslash.
std::string Item(int index, long long itemId, long long current, long long target, const std::string& title)
{
    return R"({"index":)" + std::to_string(index) + R"(,"item_id":)" + std::to_string(itemId) + R"(,"current":)" +
           std::to_string(current) + R"(,"target":)" + std::to_string(target) + R"(,"title":")" + title + R"("})";
}

// The ranking service answers the next read with this set; the panel is
// shown (or not) when the manager has read it.
void ServeSet(const std::string& items, int total, int current, const std::string& link)
{
    // The set name carries markup so the completed page can be checked for showing it as written.
    restest::ReplyOnce("ranking", kMissionPath,
                       200,
                       R"({"missions":[)" + items + R"(],"total":)" + std::to_string(total) + R"(,"current":)" +
                           std::to_string(current) + R"(,"name":"Daily <i>set</i>","link":")" + link + R"("})");
}

// Each accessor looks its child up by object name on every call, so it always reads the panel's
// current widgets.
struct Card
{
    SingerMissionPanel& panel;
    QString Text(const char* name) const { return panel.findChild<QLabel*>(name)->text(); }
    int Bar() const { return panel.findChild<QProgressBar*>("progressBar")->value(); }
    int Page() const { return panel.findChild<QStackedWidget*>("stackedWidget")->currentIndex(); }
};

// Reads the singer's set and waits for the event it brings.
void Read(SingerMissionPanel& panel, bool expectShown)
{
    // Changing the singer hides the card at once, before the service answers, which the next check
    // relies on.
    ManagerNS::CRankingSvcManager::Instance()->ChangeSinger(kSinger);
    EXPECT_FALSE(panel.isVisible()) << "a change of singer hides the card first";
    if (expectShown)
        ASSERT_TRUE(testsupport::PumpUntil([&] { return panel.isVisible(); }));
    else
        testsupport::PumpFor(std::chrono::milliseconds(300));
}
}  // namespace

TEST(MissionCard, NumbersAndIcons)
{
    struct Bar
    {
        long long current;
        long long target;
        int value;
    };
    // BarValue is current * 100 / target, truncated, or -1 when current is negative, at or past
    // target, or target is not positive. 199/200 gives 99, and 9e18/9.1e18 gives 98 without the
    // product overflowing.
    const Bar bars[] = {{50, 200, 25},         {199, 200, 99}, {200, 200, -1}, {250, 200, -1},
                        {0, 200, 0},           {-1, 200, -1},  {5, 0, -1},     {5, -3, -1},
                        {3000000000LL, 6000000000LL, 50},      {9000000000000000000LL, 9100000000000000000LL, 98}};
    for (const Bar& b : bars) EXPECT_EQ(SingerMissionPanel::BarValue(b.current, b.target), b.value) << b.current;
    int type = 0;
    std::string id;
    // A negative id gives type 16 and "mission" followed by the id with its sign ("mission-7");
    // zero or positive gives type 5 and "0/" plus the id.
    SingerMissionPanel::MissionIcon(-7, type, id);
    EXPECT_EQ(type, 16);
    EXPECT_EQ(id, "mission-7");
    SingerMissionPanel::MissionIcon(1005, type, id);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(id, "0/1005");
    SingerMissionPanel::MissionIcon(0, type, id);
    EXPECT_EQ(id, "0/0");
}

TEST(MissionCard, ProgressAndCompletionFromTheRankingService)
{
    testsupport::GuiApp();
    QWidget host;
    host.setStyleSheet("background: white;");
    host.resize(200, 140);
    auto* panel = new SingerMissionPanel(&host);
    panel->move(50, 20);
    host.show();
    EXPECT_FALSE(panel->isVisible());
    Card card{*panel};
    // Uses the lab's live_page entry when it has one, else a local fallback link.
    const std::string link = restest::Lab().Entry("live_page").empty() ? "http://127.0.0.1/live"
                                                                          : restest::Lab().Entry("live_page");

    // Mission 1 is already at its target and the set's current is 2, so mission 2 (50 of 200) is
    // shown, titled with index and total as "(2/3)", with stages Q2 and Q3.
    ServeSet(Item(1, 1001, 10, 10, "Receive roses") + "," + Item(2, 7, 50, 200, "Get <b>gifts</b>") + "," +
                 Item(3, -7, 0, 5, "Chat"),
             3, 2, link);
    Read(*panel, true);
    EXPECT_EQ(card.Page(), 0);
    EXPECT_EQ(card.Text("missionTitle"), "Get <b>gifts</b>(2/3)");
    EXPECT_EQ(panel->findChild<QLabel*>("missionTitle")->textFormat(), Qt::PlainText);
    // The current value is coloured #F4B600 and "/target" is black, in one rich-text label.
    EXPECT_EQ(card.Text("progressLabel"), "<font color='#F4B600'>50</font><font color='black'>/200</font>");
    EXPECT_EQ(card.Bar(), 25);
    EXPECT_EQ(card.Text("currStage"), "Q2");
    EXPECT_EQ(card.Text("nextStage"), "Q3");
    // Item id 7 is non-negative, so its icon is looked up as type 5, "0/7".
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/7"));
    EXPECT_FALSE(panel->findChild<QLabel*>("missionAvatar")->pixmap(Qt::ReturnByValue).isNull());
    testsupport::SaveScreenshot(&host, "mission_panel");

    // Pushes move the current mission; at its target the next one shows.
    P::Common::Mission push;
    // A push with only index and current updates the shown mission in place: 199 of 200 moves the
    // bar to 99.
    auto* current = push.mutable_daily_missions()->mutable_current();
    current->set_index(2);
    current->set_current(199);
    ManagerNS::CRankingSvcManager::Instance()->UpdatePushedMission(kSinger, push);
    EXPECT_EQ(card.Bar(), 99);
    // At 200 of 200 the current mission is done, so the pushed next mission shows; 3e9 of 6e9
    // gives 50, and index 3 of total 3 gives the next stage "End".
    current->set_current(200);
    auto* next = push.mutable_daily_missions()->mutable_next();
    next->set_index(3);
    next->set_item_id(-7);
    next->set_current(3000000000LL);
    next->set_times(6000000000LL);
    next->set_title("Chat");
    ManagerNS::CRankingSvcManager::Instance()->UpdatePushedMission(kSinger, push);
    EXPECT_EQ(card.Text("missionTitle"), "Chat(3/3)");
    EXPECT_EQ(card.Text("progressLabel"),
              "<font color='#F4B600'>3000000000</font><font color='black'>/6000000000</font>");
    EXPECT_EQ(card.Bar(), 50);
    EXPECT_EQ(card.Text("currStage"), "Q3");
    EXPECT_EQ(card.Text("nextStage"), "End");
    // Item -7 is negative, so its icon is type 16, "mission-7".
    EXPECT_TRUE(livetest::WaitForPicture(16, "mission-7"));

    // The last mission reaches its target: the set is complete.
    P::Common::Mission done;
    // A push carrying only current, reaching the last mission's target of 6e9, completes the set:
    // page 1 shows, with the set's name as title.
    auto* last = done.mutable_daily_missions()->mutable_current();
    last->set_current(6000000000LL);
    ManagerNS::CRankingSvcManager::Instance()->UpdatePushedMission(kSinger, done);
    EXPECT_EQ(card.Page(), 1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(card.Text("missionTitle"), "Daily <i>set</i>");
    EXPECT_FALSE(panel->findChild<QLabel*>("completeLabel")->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(card.Bar(), 50) << "a value at its target leaves the bar";
    testsupport::SaveScreenshot(&host, "mission_panel_complete");

    // A completed set read from the service, then hidden (as on leaving the channel).
    ServeSet(Item(1, 5, 4, 4, "One"), 1, 1, link);
    Read(*panel, true);
    EXPECT_EQ(card.Page(), 1);
    // Hiding is idempotent: a second hide while hidden leaves the card hidden.
    N::SingerMissionNotifyManager().Notify(NotifyNS::SingerMission_Hide);
    EXPECT_FALSE(panel->isVisible());
    N::SingerMissionNotifyManager().Notify(NotifyNS::SingerMission_Hide);
    EXPECT_FALSE(panel->isVisible()) << "hide while hidden stays hidden";
    // Raised on another thread, the event reaches the card on the GUI thread.
    testsupport::RaiseOnOtherThread([] { N::SingerMissionNotifyManager().Notify(NotifyNS::SingerMission_ShowProgress); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(card.Page(), 0);
    // Clearing the singer leaves the manager with no singer for the tests after this one.
    ManagerNS::CRankingSvcManager::Instance()->ChangeSinger(0);
}

TEST(MissionCard, ClicksOpenOnlyWebLinks)
{
    testsupport::GuiApp();
    LinkCatcher catcher;
    QWidget host;
    host.resize(200, 140);
    auto* panel = new SingerMissionPanel(&host);
    host.show();
    struct Click
    {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    // Only plain left and Ctrl+Shift+left open the link; Ctrl+left and a right click open nothing.
    const Click clicks[] = {
        {"left", Qt::LeftButton, Qt::NoModifier, true},
        {"left with Ctrl", Qt::LeftButton, Qt::ControlModifier, false},
        {"left with Ctrl and Shift", Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"right", Qt::RightButton, Qt::NoModifier, false},
    };
    ServeSet(Item(1, 5, 1, 4, "One"), 1, 1, "https://127.0.0.1:18443/live?x=1");
    Read(*panel, true);
    for (const Click& c : clicks)
    {
        SCOPED_TRACE(c.name);
        catcher.opened.clear();
        // Press and release are both sent to the host at the card's centre, since a link opens
        // only on a full click.
        testsupport::SendMouse(&host, QEvent::MouseButtonPress, panel->geometry().center(), c.button, c.button,
                               c.modifiers);
        testsupport::SendMouse(&host, QEvent::MouseButtonRelease, panel->geometry().center(), c.button,
                               Qt::NoButton, c.modifiers);
        EXPECT_EQ(catcher.opened, c.opens ? QStringList{"https://127.0.0.1:18443/live?x=1"} : QStringList());
    }
    // Each of these links is refused: a non-web scheme, an http link with no host, or text that is
    // no URL.
    const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/x", "http://", "not a url",
                             "qel10088:open"};
    for (const char* link : refused)
    {
        SCOPED_TRACE(link);
        ServeSet(Item(1, 5, 1, 4, "One"), 1, 1, link);
        Read(*panel, true);
        catcher.opened.clear();
        testsupport::SendMouse(&host, QEvent::MouseButtonPress, panel->geometry().center(), Qt::LeftButton,
                               Qt::LeftButton);
        testsupport::SendMouse(&host, QEvent::MouseButtonRelease, panel->geometry().center(), Qt::LeftButton,
                               Qt::NoButton);
        // The set is read again for each link, so a refused link never leaves the previous one
        // clickable.
        EXPECT_TRUE(catcher.opened.isEmpty());
    }
    // Clears the singer so later tests start with no mission set.
    ManagerNS::CRankingSvcManager::Instance()->ChangeSinger(0);
}

