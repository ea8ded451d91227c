// The room windows on the whole channel road against the service lab: the
// program signs in, joins a room of the lab as a viewer, and the lab's
// audience sends gifts, flowers and banners, comes in, and moves the singer's
// missions, through the program's own connections, processors, managers and
// event hub.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QUrl>
#include <chrono>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LinkCatcher.h"
#include "LiveTestSupport.h"
#include "src/GUI/src/live/EnterRoomDialog.h"
#include "src/GUI/src/live/GiftAnimationWidget.h"
#include "src/GUI/src/live/GiftBannerWidget.h"
#include "src/GUI/src/live/PrintGiftPanel.h"
#include "src/GUI/src/live/SendGiftWidget.h"
#include "src/GUI/src/live/SingerMissionPanel.h"
#include "src/GUI/src/live/UserInfoLitePanel.h"
#include "src/GUI/src/widgets/AnimatedLabel.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "src/logic/res/GiftManager.h"
#include "src/logic/res/RankingSvcManager.h"
#include "support/QuickServiceRoad.h"

namespace
{
using ManagerNS::CChannelManager;
using testsupport::PumpUntil;
using Clock = std::chrono::steady_clock;

const int kRoom = 500002;
const int kRoomSinger = 100002;
const int kFirstViewer = 900001;

void Audience(const std::string& json)
{
    ASSERT_EQ(restest::Lab().Control("POST", "/control/audience", json), 200) << json;
}

void SendGift(int viewer, int giftId, int quantity)
{
    ASSERT_EQ(restest::Lab().Control("POST", "/control/audience/gift",
                                     R"({"channel":)" + std::to_string(kRoom) + R"(,"viewer":)" +
                                         std::to_string(viewer) + R"(,"gift_id":)" + std::to_string(giftId) +
                                         R"(,"quantity":)" + std::to_string(quantity) + "}"),
              200);
}

QString Text(QWidget* root, const char* name)
{
    return root->findChild<QLabel*>(name)->text();
}

class RoomLabTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ProcessorNS::RegisterProcessors();
        ManagerNS::CGiftManager::Instance()->Init();
        ASSERT_TRUE(testsupport::ConnectAuthRoad());
    }
    static void TearDownTestSuite()
    {
        testsupport::StopServiceRoad();
    }

    void SetUp() override
    {
        testsupport::GuiApp();
        restest::ClearLab();
        // A quiet audience of ten (spend levels 0 to 9): every gift below is one the test sends.
        Audience(R"({"viewers":10,"chat_per_second":0,"gifts_per_second":0,"flowers_per_second":0,)"
                 R"("churn_per_second":0,"follows_per_second":0,"banner_min_silver":1000000000,)"
                 R"("mission_every_gifts":0})");
        feed.resize(800, 412);
        feed.move(0, 0);
        feed.show();
    }

    // Signs in as a broadcaster and joins another broadcaster's room as a viewer.
    void JoinRoom()
    {
        ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
        login->LoginWithQELcode(restest::Lab().SignInCode(100001));
        ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn(); }));
        CChannelManager* m = CChannelManager::Instance();
        std::vector<channelInfoWrapperPtr_t> lobby;
        ASSERT_TRUE(PumpUntil(
            [&]
            {
                lobby.clear();
                m->GetChannelList(lobby);
                return lobby.size() >= 2;
            }));
        ASSERT_EQ(lobby[1]->GetChannelId(), kRoom);
        m->JoinChannel_0(lobby[1]);
        ASSERT_TRUE(PumpUntil([&] { return m->IsInChannel() && m->GetOnlineUserCount() >= 10; }));
        EXPECT_EQ(m->GetChannelId(), kRoom);
    }

    PrintGiftPanel feed{nullptr};
};

TEST_F(RoomLabTest, GiftsFlowersBannersEntriesAndTheAnimation)
{
    ASSERT_NO_FATAL_FAILURE(JoinRoom());
    std::vector<QPointer<EnterRoomDialog>> strips;
    QObject::connect(&feed, &PrintGiftPanel::enterRoomShown, [&](EnterRoomDialog* p) { strips.emplace_back(p); });

    // Three roses of viewer 1 (no banner: below the lab's threshold).
    SendGift(1, 7, 3);
    ASSERT_TRUE(PumpUntil([&] { return feed.GiftList()->count() == 3 && feed.PendingRows() == 0; }));
    for (int i = 0; i < 3; ++i)
    {
        auto* row = feed.GiftRowForm(i);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->GiftId(), 7);
        EXPECT_EQ(Text(row, "giftNum"), QString(" %1").arg(i + 1));
        auto* tag = row->findChild<UserInfoLitePanel*>();
        EXPECT_EQ(tag->DisplayName(), CChannelManager::Instance()->GetOnlineUser(kFirstViewer + 1)->GetDisplayName());
        EXPECT_EQ(tag->SpendLevel(), 1);
    }
    EXPECT_EQ(feed.BannerList()->count(), 0);
    // Flowers never reach the feed: the next gift's single row follows the three.
    SendGift(2, 1, 5);
    SendGift(5, 9, 1);
    ASSERT_TRUE(PumpUntil([&] { return feed.GiftList()->count() >= 4; }));
    testsupport::PumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(feed.GiftList()->count(), 4);
    ASSERT_NE(feed.GiftRowForm(3), nullptr);
    EXPECT_EQ(feed.GiftRowForm(3)->GiftId(), 9);

    // Every gift now brings a banner, whose level is the sender's spend level.
    Audience(R"({"banner_min_silver":1})");
    SendGift(2, 8, 2);
    ASSERT_TRUE(PumpUntil([&] { return feed.BannerList()->count() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return feed.BannerRowWidget(0) != nullptr; }));
    auto* banner = feed.BannerRowWidget(0);
    EXPECT_EQ(banner->findChild<QWidget*>("bodyWidget")->property("level").toString(), "2");
    EXPECT_EQ(Text(banner, "giftNumLabel"), "2");
    EXPECT_EQ(Text(banner, "senderName").toStdString(),
              CChannelManager::Instance()->GetOnlineUser(kFirstViewer + 2)->GetDisplayName());
    EXPECT_TRUE(Text(banner, "toLabel").startsWith("send to "));
    EXPECT_FALSE(feed.AnimationOverlay()->isVisible()) << "level 2 plays nothing";

    // Level 3 in the own room plays the level-3 sprite; a level-4 banner a
    // moment later restarts the whole animation.
    GiftAnimationWidget* overlay = feed.AnimationOverlay();
    SendGift(3, 10, 1);
    ASSERT_TRUE(PumpUntil([&] { return overlay->isVisible(); }));
    const QImage lvl3(":/style/style/gift_animation_lvl3.png");
    EXPECT_EQ(overlay->AnimationLabel()->Frame(0).toImage().convertToFormat(QImage::Format_ARGB32),
              lvl3.copy(0, 0, 188, 188).convertToFormat(QImage::Format_ARGB32));
    testsupport::PumpFor(std::chrono::milliseconds(1000));
    SendGift(4, 11, 1);
    ASSERT_TRUE(PumpUntil([&] { return feed.BannerList()->count() == 3; }));
    const Clock::time_point second = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return overlay->AvatarLabel()->isVisible(); }));
    testsupport::SaveScreenshot(&feed, "feed_animation_lab");
    ASSERT_TRUE(PumpUntil([&] { return !overlay->isVisible(); }));
    // Restarted, it ends about 4 s after the second banner; on the first start's
    // clock it would end about 3 s after it. The banner is seen a little after the
    // restart and timers may fire a little early, so the line lies between the two.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second).count(), 3500)
        << "the first start's clock would have ended it a second earlier";

    // Viewers come in: level 9 gets no strip, level 10 slides in.
    Audience(R"({"viewers":9})");
    ASSERT_TRUE(PumpUntil([&] { return !CChannelManager::Instance()->GetOnlineUser(kFirstViewer + 9); }));
    Audience(R"({"viewers":10})");
    ASSERT_TRUE(PumpUntil([&] { return bool(CChannelManager::Instance()->GetOnlineUser(kFirstViewer + 9)); }));
    Audience(R"({"viewers":11})");
    ASSERT_TRUE(PumpUntil([&] { return strips.size() == 1u; }));
    testsupport::PumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(strips.size(), 1u) << "only the level-10 viewer is announced";
    ASSERT_FALSE(strips[0].isNull());
    EXPECT_EQ(strips[0]->State(), "LEVEL1");
    const QPoint top = feed.GiftList()->mapToGlobal(QPoint(0, 0));
    EXPECT_TRUE(PumpUntil([&] { return strips[0] && strips[0]->pos() == top; }, std::chrono::seconds(5)));
}

TEST_F(RoomLabTest, ThousandGiftsKeepTheFeedBounded)
{
    ASSERT_NO_FATAL_FAILURE(JoinRoom());
    // Sent from a thread of the test while the GUI thread takes them in; the
    // last 20 gifts also bring banners.
    std::atomic<int> refused{0};
    std::thread audience(
        [&]
        {
            const auto gift = [&](int viewer, int giftId, int quantity)
            {
                const std::string body = R"({"channel":)" + std::to_string(kRoom) + R"(,"viewer":)" +
                                         std::to_string(viewer) + R"(,"gift_id":)" + std::to_string(giftId) +
                                         R"(,"quantity":)" + std::to_string(quantity) + "}";
                if (restest::Lab().Control("POST", "/control/audience/gift", body) != 200)
                    ++refused;
            };
            for (int i = 0; i < 999; ++i)
            {
                if (i == 979 && restest::Lab().Control("POST", "/control/audience", R"({"banner_min_silver":1})") != 200)
                    ++refused;
                gift(i % 10, 2 + i % 30, 1 + i % 5);
            }
            gift(9, 31, 7);  // the last one: seven units of gift 31
        });
    const bool arrived = PumpUntil(
        [&]
        {
            const int n = feed.GiftList()->count();
            if (feed.PendingRows() != 0 || n == 0)
                return false;
            auto* last = feed.GiftRowForm(n - 1);
            return last != nullptr && last->GiftId() == 31 && last->RowNumber() == 7;
        },
        std::chrono::seconds(150));
    audience.join();
    ASSERT_EQ(refused, 0);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(feed.GiftList()->count(), PrintGiftPanel::kMaxGiftRows);
    ASSERT_TRUE(PumpUntil([&] { return feed.BannerList()->count() == PrintGiftPanel::kMaxBannerRows; }));
    testsupport::PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(feed.BannerList()->count(), PrintGiftPanel::kMaxBannerRows);
    ASSERT_TRUE(PumpUntil([&] { return feed.BannerRowWidget(14) != nullptr; }));
    EXPECT_EQ(Text(feed.BannerRowWidget(14), "giftNumLabel"), "7");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // About a screenful of row widgets, handed from row to row.
    const int screenful = feed.GiftList()->viewport()->height() / SendGiftWidget::RowSize().height() + 2;
    EXPECT_LE(feed.GiftList()->findChildren<SendGiftWidget*>().size(), screenful);
    const int bannerScreenful =
        feed.BannerList()->viewport()->height() / GiftBannerWidget::RowSize(1).height() + 2;
    EXPECT_LE(feed.BannerList()->findChildren<GiftBannerWidget*>().size(), bannerScreenful);
}

TEST_F(RoomLabTest, MissionFromTheServiceThenPushesToCompletion)
{
    SingerMissionPanel* card = feed.MissionPanel();
    ASSERT_NO_FATAL_FAILURE(JoinRoom());
    // The lab's room has nobody on the microphone (its singer never joins), so
    // the test names the singer as the channel manager does for the first of
    // the microphone queue; the set is read from the ranking service.
    ManagerNS::CRankingSvcManager* missions = ManagerNS::CRankingSvcManager::Instance();
    missions->ChangeSinger(kRoomSinger);
    ASSERT_TRUE(PumpUntil([&] { return card->isVisible(); }));
    EXPECT_EQ(missions->GetSingerId(), kRoomSinger);
    EXPECT_EQ(Text(card, "missionTitle").toStdWString(), missions->GetMissionTitle());
    EXPECT_EQ(Text(card, "progressLabel"), "<font color='#F4B600'>4</font><font color='black'>/10</font>");
    EXPECT_EQ(card->findChild<QProgressBar*>("progressBar")->value(), 40);
    EXPECT_EQ(Text(card, "currStage"), "Q2");
    EXPECT_EQ(Text(card, "nextStage"), "Q3");
    EXPECT_EQ(card->geometry().right(), feed.GiftList()->width() - 1);

    // Each gift now moves the mission one step, by a push from the channel server.
    Audience(R"({"mission_every_gifts":1})");
    SendGift(1, 7, 1);
    ASSERT_TRUE(PumpUntil([&] { return Text(card, "progressLabel").contains(">5<"); }));
    EXPECT_EQ(card->findChild<QProgressBar*>("progressBar")->value(), 50);
    // Through the remaining steps (5 + 20 + 3 + 99) to one short of the end.
    for (int i = 0; i < 127; ++i) ASSERT_NO_FATAL_FAILURE(SendGift(i % 10, 7, 1));
    ASSERT_TRUE(PumpUntil([&] { return Text(card, "progressLabel").contains(">99<"); }));
    EXPECT_EQ(Text(card, "progressLabel"), "<font color='#F4B600'>99</font><font color='black'>/100</font>");
    EXPECT_EQ(Text(card, "currStage"), "Q5");
    EXPECT_EQ(Text(card, "nextStage"), "End");
    auto* pages = card->findChild<QStackedWidget*>("stackedWidget");
    EXPECT_EQ(pages->currentIndex(), 0);
    SendGift(1, 7, 1);
    ASSERT_TRUE(PumpUntil([&] { return pages->currentIndex() == 1; }));
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(Text(card, "missionTitle").toStdWString(), missions->GetMissionName());

    // A set from the service whose link is a local file: a click opens nothing.
    livetest::LinkCatcher catcher;
    restest::ReplyOnce("ranking", "/mission/daily", 200,
                       R"({"missions":[{"index":1,"item_id":5,"current":1,"target":3,"title":"T"}],)"
                       R"("total":1,"current":1,"name":"N","link":"file:///etc/passwd"})");
    missions->ChangeSinger(kRoomSinger);
    ASSERT_TRUE(PumpUntil([&] { return card->isVisible() && pages->currentIndex() == 0; }));
    EXPECT_EQ(Text(card, "progressLabel"), "<font color='#F4B600'>1</font><font color='black'>/3</font>");
    EXPECT_EQ(missions->GetMissionLink(), L"file:///etc/passwd");
    EXPECT_FALSE(SingerMissionPanel::IsOpenableLink("file:///etc/passwd"));
    testsupport::SendMouse(&feed, QEvent::MouseButtonPress, card->geometry().center(), Qt::LeftButton,
                           Qt::LeftButton);
    testsupport::SendMouse(&feed, QEvent::MouseButtonRelease, card->geometry().center(), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(catcher.opened.isEmpty());

    // Leaving the room hides the card.
    CChannelManager::Instance()->LeaveChannel(false);
    ASSERT_TRUE(PumpUntil([&] { return !card->isVisible(); }));
}
}  // namespace

