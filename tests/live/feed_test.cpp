// The room-event feed: gift rows and their pacing, the bounds of both lists,
// banner rows, the animation for the own room, the user tag, the viewer-entry
// strips, and pictures that arrive after their widget is gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QTextBoundaryFinder>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LiveTestSupport.h"
#include "RoomJoin.h"
#include "src/GUI/src/live/EnterRoomDialog.h"
#include "src/GUI/src/live/GiftAnimationWidget.h"
#include "src/GUI/src/live/GiftBannerWidget.h"
#include "src/GUI/src/live/PrintGiftPanel.h"
#include "src/GUI/src/live/SendGiftWidget.h"
#include "src/GUI/src/live/SingerMissionPanel.h"
#include "src/GUI/src/live/UserInfoLitePanel.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/widgets/AnimatedLabel.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/GUI/src/widgets/OpaqueViewport.h"
#include "src/GUI/src/widgets/RenderedRows.h"
#include "src/app/path/PathManager.h"

namespace
{
using livetest::Banner;
using livetest::Gift;
using livetest::User;

// Every gift row's number, top to bottom, and the row widget bound to each
// row shows that unit.
std::vector<int> RowNumbers(const PrintGiftPanel& feed)
{
    std::vector<int> numbers;
    for (int i = 0; i < feed.GiftList()->count(); ++i)
    {
        numbers.push_back(feed.GiftRowNumber(i));
        SendGiftWidget* row = feed.GiftRowForm(i);
        if (row == nullptr)
        {
            ADD_FAILURE() << "no gift row " << i;
            continue;
        }
        EXPECT_EQ(row->RowNumber(), numbers.back()) << i;
        EXPECT_EQ(row->findChild<QLabel*>("giftNum")->text(), QString(" %1").arg(row->RowNumber()));
    }
    return numbers;
}

// The gift list as it looks with a widget of each row's own placed over the
// row by the list itself (an index widget per row), scrolled to the end.
QImage LookWithRowWidgets(const std::vector<std::pair<SendGiftWrapperPtr_t, int>>& rows, const QString& name)
{
    PrintGiftPanel reference(nullptr);
    reference.resize(800, 412);
    reference.show();
    QListWidget* list = reference.GiftList();
    list->setItemDelegate(new QStyledItemDelegate(list));
    for (const auto& row : rows)
    {
        auto* item = new QListWidgetItem();
        item->setSizeHint(SendGiftWidget::RowSize());
        list->addItem(item);
        list->setIndexWidget(list->model()->index(list->count() - 1, 0),
                             new SendGiftWidget(row.first, row.second, nullptr));
    }
    list->scrollToBottom();
    // Pictures not in the cache yet come on later passes of the event loop.
    testsupport::PumpUntil(
        [&]
        {
            for (int row = 0; row < list->count(); ++row)
            {
                auto* widget = static_cast<SendGiftWidget*>(list->indexWidget(list->model()->index(row, 0)));
                if (widget->isVisible() && !widget->HasPicture())
                    return false;
            }
            return true;
        },
        std::chrono::seconds(10));
    return testsupport::SaveScreenshot(list, name);
}

// The list's look once it matches `expected`, or after ten seconds.
QImage LookOnceSettled(QListWidget* list, const QImage& expected, const QString& name)
{
    QImage shown;
    testsupport::PumpUntil(
        [&]
        {
            shown = list->grab().toImage();
            return shown == expected;
        },
        std::chrono::seconds(10));
    testsupport::SaveScreenshot(list, name);
    return shown;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool Drained(PrintGiftPanel& feed)
{
    return testsupport::PumpUntil([&] { return feed.PendingRows() == 0; }, std::chrono::seconds(20));
}

// The feed's clock in the test's hand: it stands still within a turn of the
// event loop and moves between turns, and building a row takes it ten
// milliseconds, as on a slow machine. What is due at a moment then does not
// depend on how long this thread is kept off the processor.
class TurnClock
{
public:
    explicit TurnClock(PrintGiftPanel& feed) : m_feed(feed)
    {
        feed.SetClock([this] { return m_now; });
        QObject::connect(feed.GiftList()->model(), &QAbstractItemModel::rowsInserted, &m_context,
                         [this] { m_now += std::chrono::milliseconds(10); });
    }
    ~TurnClock() { m_feed.SetClock(nullptr); }
    TurnClock(const TurnClock&) = delete;
    TurnClock& operator=(const TurnClock&) = delete;

    // Turns of the loop, a millisecond apart, until `condition` holds.
    bool TurnsUntil(const std::function<bool()>& condition)
    {
        return testsupport::PumpUntil(
            [&]
            {
                m_now += std::chrono::milliseconds(1);
                return condition();
            },
            std::chrono::seconds(20));
    }

private:
    PrintGiftPanel& m_feed;
    QObject m_context;
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
};

QImage FirstFrameOf(const QString& sprite)
{
    const QImage strip(sprite);
    return strip.copy(0, 0, strip.width() / GiftAnimationWidget::kFrameCount, strip.height());
}

void Stall(const std::string& path, int ms)
{
    restest::Lab().Control("POST", "/control/faults",
                           R"({"server":"content","action":"stall","count":1,"ms":)" + std::to_string(ms) +
                               R"(,"match":")" + path + R"("})");
}

// The viewer-entry strip windows there are (only those shown: shownOnly).
int EntryStripWindows(bool shownOnly)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<EnterRoomDialog*>(w) != nullptr && !(shownOnly && w->isHidden()) ? 1 : 0;
    return n;
}
}  // namespace

TEST(FeedGiftRows, EveryUnitGetsARowPacedAndCut)
{
    testsupport::GuiApp();
    struct Case
    {
        const char* name;
        std::vector<unsigned> quantities;  // raised back to back
        int rowsAtOnce;                    // rows present when the first raise returns
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"one unit lands at once", {1}, 1, {1}},
        {"two units wait nothing", {2}, 2, {1, 2}},
        {"three units: the first waits", {3}, 0, {1, 2, 3}},
        {"40 keeps the rows before", {3, 40}, 0, Join(Range(1, 3), Range(1, 40))},
        {"41 empties the list first", {3, 41}, 0, Range(1, 41)},
        {"100 shows its last 41 units", {100}, 0, Range(60, 100)},
        {"no units, no row", {0}, 0, {}},
        {"a large gift drops the rows still waiting", {30, 45}, 0, Range(5, 45)},
        {"rows of two gifts keep their order", {5, 4}, 0, Join(Range(1, 5), Range(1, 4))},
    };
    const UserInfoWrapperPtr_t sender = User(51, 12, "Somchai");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PrintGiftPanel feed(nullptr);
        feed.resize(800, 412);
        feed.show();
        TurnClock clock(feed);
        for (size_t i = 0; i < c.quantities.size(); ++i)
        {
            N::SendGiftNotifyManager().Notify(Gift(7, c.quantities[i], sender));
            if (i == 0)
            {
                EXPECT_EQ(feed.GiftList()->count(), c.rowsAtOnce);
            }
        }
        ASSERT_TRUE(clock.TurnsUntil([&] { return feed.PendingRows() == 0; }));
        EXPECT_EQ(RowNumbers(feed), c.rows);
        if (feed.GiftList()->count() > 0)
        {
            // The newest row, at the bottom.
            auto* row = feed.GiftRowForm(feed.GiftList()->count() - 1);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->GiftId(), 7);
            auto* tag = row->findChild<UserInfoLitePanel*>();
            ASSERT_NE(tag, nullptr);
            EXPECT_EQ(tag->DisplayName(), "Somchai");
            EXPECT_EQ(tag->SpendLevel(), 12);
        }
    }
}

// Until the first gift the gift list is empty: nothing of the row form (its
// designer texts) shows over it; the first unit brings exactly one row.
TEST(FeedGiftRows, NoRowShowsBeforeTheFirstGift)
{
    testsupport::GuiApp();
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/7"));
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    QWidget* viewport = feed.GiftList()->viewport();
    const QImage empty = testsupport::SaveScreenshot(viewport, "feed_gift_list_empty");
    ASSERT_FALSE(empty.isNull());
    int notWhite = 0;
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x) notWhite += empty.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_EQ(notWhite, 0) << "something is painted over the empty list";
    for (SendGiftWidget* form : viewport->findChildren<SendGiftWidget*>())
        EXPECT_FALSE(form->geometry().intersects(viewport->rect()))
            << "the row form sits in sight at " << form->x() << "," << form->y();

    const SendGiftWrapperPtr_t gift = Gift(7, 1, User(51, 12, "Somchai"));
    feed.ProcessSendGift(gift);
    ASSERT_EQ(feed.GiftList()->count(), 1);
    const QImage expected = LookWithRowWidgets({{gift, 1}}, "feed_gift_list_first_row_widgets");
    EXPECT_EQ(LookOnceSettled(feed.GiftList(), expected, "feed_gift_list_first_row"), expected);
}

// Each row's wait starts once the row before it is built: a gift of ten units
// brings its rows one turn of the event loop at a time, not in one long go.
TEST(FeedGiftRows, RowsOfOneGiftComeOneAtATime)
{
    testsupport::GuiApp();
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    TurnClock clock(feed);
    N::SendGiftNotifyManager().Notify(Gift(7, 10, User(51, 12, "Somchai")));
    EXPECT_EQ(feed.GiftList()->count(), 0) << "the first of ten units waits";
    ASSERT_TRUE(clock.TurnsUntil([&] { return feed.GiftList()->count() > 0; }));
    EXPECT_EQ(feed.GiftList()->count(), 1);
    ASSERT_TRUE(clock.TurnsUntil([&] { return feed.PendingRows() == 0; }));
    EXPECT_EQ(RowNumbers(feed), Range(1, 10));
}

// Rows added to a full list each cut the top row, so every row in sight moves
// up: only the new rows are drawn, the others are copied as they were drawn.
TEST(FeedGiftRows, AListMovingUpDrawsOnlyItsNewRows)
{
    testsupport::GuiApp();
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/7"));
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/8"));
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    const UserInfoWrapperPtr_t sender = User(51, 12, "Somchai");
    for (int i = 0; i < PrintGiftPanel::kMaxGiftRows; ++i) feed.ProcessSendGift(Gift(7, 1, sender));
    ASSERT_TRUE(Drained(feed));
    ASSERT_EQ(feed.GiftList()->count(), PrintGiftPanel::kMaxGiftRows);
    feed.GiftList()->grab();
    const long long before = feed.GiftRows()->RowsDrawn();
    EXPECT_GT(before, 5);

    // Two units wait nothing: both rows are added in this call.
    feed.ProcessSendGift(Gift(8, 2, sender));
    EXPECT_EQ(feed.PendingRows(), 0u);
    feed.GiftList()->grab();
    EXPECT_EQ(feed.GiftRows()->RowsDrawn() - before, 2);
    // One row widget draws them all; none sits over the rows.
    EXPECT_EQ(feed.GiftList()->findChildren<SendGiftWidget*>().size(), 1);
    const std::vector<int> numbers = RowNumbers(feed);
    ASSERT_EQ(numbers.size(), size_t(PrintGiftPanel::kMaxGiftRows));
    EXPECT_EQ(std::vector<int>(numbers.end() - 2, numbers.end()), (std::vector<int>{1, 2}));
    EXPECT_EQ(feed.GiftRowForm(feed.GiftList()->count() - 1)->GiftId(), 8);
}

// Drawn rows look exactly as widgets over the rows did: senders with and
// without a family badge, long and Thai names, gift pictures, numbers, and a
// list scrolled past its first rows.
TEST(FeedGiftRows, RowsLookAsWidgetsOverThemDid)
{
    testsupport::GuiApp();
    ManagerNS::CChannelManager::Instance();
    DataNS::CUserInfoWrapper::SetSingerIdProvider([] { return 100001; });
    for (const char* id : {"0/7", "0/9", "0/12"}) ASSERT_TRUE(livetest::WaitForPicture(5, id));
    const std::vector<SendGiftWrapperPtr_t> gifts = {
        Gift(7, 3, User(51, 12, "Somchai")),
        Gift(9, 2, User(52, 33, "สมชาย ใจดีมากมายเหลือเกินจริงๆ", {{"Fanclub", 2, 100001}})),
        Gift(12, 15, User(53, 1, "a viewer with a rather long display name", {{"กลุ่มแฟน", 4, 100001}})),
    };
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    std::vector<std::pair<SendGiftWrapperPtr_t, int>> rows;
    for (const SendGiftWrapperPtr_t& gift : gifts)
    {
        feed.ProcessSendGift(gift);
        ASSERT_TRUE(Drained(feed));
        for (unsigned unit = 1; unit <= gift->GetQuantity(); ++unit) rows.emplace_back(gift, int(unit));
    }
    ASSERT_EQ(feed.GiftList()->count(), int(rows.size()));
    const QImage expected = LookWithRowWidgets(rows, "feed_gift_rows_widgets");
    EXPECT_EQ(LookOnceSettled(feed.GiftList(), expected, "feed_gift_rows_drawn"), expected);
    DataNS::CUserInfoWrapper::SetSingerIdProvider(nullptr);
}

// A row drawn while its gift's picture was on its way is drawn again with it,
// also when the row widget has drawn another gift's row meanwhile: one whose
// picture was at hand, or one whose picture never comes.
TEST(FeedGiftRows, APictureArrivingAfterItsRowWasDrawnIsDrawnIn)
{
    testsupport::GuiApp();
    struct Case
    {
        const char* name;
        int lateGift;
        int nextGift;
        bool nextFails;
    };
    const Case cases[] = {
        {"the next row's picture is at hand", 21, 7, false},
        {"the next row's picture never comes", 22, 23, true},
    };
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/7"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stall("/pimsel/kestova_pc/gift/p0/" + std::to_string(c.lateGift) + ".png", 600);
        if (c.nextFails)
            restest::Lab().Control("POST", "/control/faults",
                                   R"({"server":"content","action":"reply","status":404,"count":1,"match":")"
                                   "/pimsel/kestova_pc/gift/p0/" +
                                       std::to_string(c.nextGift) + R"(.png"})");
        PrintGiftPanel feed(nullptr);
        feed.resize(800, 412);
        feed.show();
        const SendGiftWrapperPtr_t late = Gift(c.lateGift, 1, User(54, 5, "Malee"));
        const SendGiftWrapperPtr_t next = Gift(c.nextGift, 1, User(55, 6, "Niran"));
        feed.ProcessSendGift(late);
        feed.GiftList()->grab();
        feed.ProcessSendGift(next);
        feed.GiftList()->grab();
        const QRect lateRow = feed.GiftList()->visualRect(feed.GiftList()->model()->index(0, 0));
        const QImage before = feed.GiftList()->grab().toImage().copy(lateRow);
        ASSERT_TRUE(livetest::WaitForPicture(5, "0/" + std::to_string(c.lateGift)));
        // The late row as a widget over it shows it once its picture is there.
        const QImage expected =
            LookWithRowWidgets({{late, 1}}, "feed_gift_row_late_picture_widgets").copy(lateRow);
        EXPECT_NE(before, expected);
        QImage shown;
        testsupport::PumpUntil(
            [&]
            {
                shown = feed.GiftList()->grab().toImage().copy(lateRow);
                return shown == expected;
            },
            std::chrono::seconds(5));
        EXPECT_EQ(shown, expected);
        testsupport::SaveScreenshot(feed.GiftList(), "feed_gift_row_late_picture");
    }
}

// A new row repaints the list alone, not the page under it, and the list looks
// as it did when the page showed through it.
TEST(FeedGiftRows, ANewRowRepaintsTheListAloneAndLooksAsOverThePage)
{
    testsupport::GuiApp();
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/7"));
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    const UserInfoWrapperPtr_t sender = User(51, 12, "Somchai");
    feed.ProcessSendGift(Gift(7, 1, sender));
    testsupport::PumpFor(std::chrono::milliseconds(50));
    QWidget* viewport = feed.GiftList()->viewport();
    testsupport::PaintCounter counter;
    feed.installEventFilter(&counter);
    viewport->installEventFilter(&counter);
    feed.ProcessSendGift(Gift(7, 1, sender));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return counter.paints[viewport] > 0; }));
    testsupport::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(counter.paints[&feed], 0);
    feed.removeEventFilter(&counter);
    viewport->removeEventFilter(&counter);

    for (QListWidget* list : {feed.GiftList(), feed.BannerList()})
    {
        const QImage shown = feed.grab().toImage();
        delete list->viewport()->findChild<QObject*>(kOpaqueViewportFill, Qt::FindDirectChildrenOnly);
        list->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
        EXPECT_EQ(feed.grab().toImage(), shown);
    }
}

TEST(FeedGiftRows, PictureOfTheGiftFillsTheRow)
{
    testsupport::GuiApp();
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    feed.ProcessSendGift(Gift(9, 1, User(52, 3, "Malee")));
    ASSERT_EQ(feed.GiftList()->count(), 1);
    QString file;
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/9", &file));
    ASSERT_NE(feed.GiftRowForm(0), nullptr);
    auto* avatar = feed.GiftRowForm(0)->findChild<QLabel*>("giftAvatar");
    ASSERT_FALSE(avatar->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(avatar->hasScaledContents());
    // The lab's "0/" picture of the gift, not another size of it.
    EXPECT_EQ(avatar->pixmap(Qt::ReturnByValue).toImage(), LoadPixmapFile(file).toImage());
}

TEST(FeedBounds, ThousandGiftsAndFortyBannersStayBounded)
{
    testsupport::GuiApp();
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    std::vector<UserInfoWrapperPtr_t> viewers;
    for (int i = 0; i < 20; ++i)
        viewers.push_back(User(200 + i, 1 + 2 * i, "viewer" + std::to_string(i),
                               {{"Fanclub" + std::to_string(i), i % 5, 100001}}));
    // The channel manager registers the singer's id when it is built; the
    // broadcaster's id stands in for it here.
    ManagerNS::CChannelManager::Instance();
    DataNS::CUserInfoWrapper::SetSingerIdProvider([] { return 100001; });
    // Raised on another thread, as the channel's processors do.
    testsupport::RaiseOnOtherThread(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
                N::SendGiftNotifyManager().Notify(Gift(2 + i % 30, 1 + i % 10, viewers[i % viewers.size()]));
            for (int i = 0; i < 40; ++i)
                N::GiftBannerNotifyManager().Notify(Banner(500002, 0, 1 + i % 4, 2 + i % 30, 100 + i));
        });
    // The last gift (999: 10 units) ends the list.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            return feed.PendingRows() == 0 && feed.GiftList()->count() > 0 && feed.BannerList()->count() == 15 &&
                   feed.GiftRowNumber(feed.GiftList()->count() - 1) == 10;
        }));
    EXPECT_EQ(feed.GiftList()->count(), PrintGiftPanel::kMaxGiftRows);
    // Whole rows went, the newest at the bottom.
    const std::vector<int> numbers = RowNumbers(feed);
    const std::vector<int> tail(numbers.end() - 10, numbers.end());
    EXPECT_EQ(tail, Range(1, 10));
    // A thousand gifts made one gift row widget, and kept pictures of about
    // two screenfuls of rows, not one per row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int screenful = feed.GiftList()->viewport()->height() / SendGiftWidget::RowSize().height() + 2;
    EXPECT_EQ(feed.GiftList()->findChildren<SendGiftWidget*>().size(), 1);
    feed.GiftList()->scrollToTop();
    feed.GiftList()->grab();
    EXPECT_LE(feed.GiftRows()->PicturesKept(), 2 * screenful + 8);
    const int bannerScreenful =
        feed.BannerList()->viewport()->height() / GiftBannerWidget::RowSize(1).height() + 2;
    EXPECT_LE(feed.BannerList()->findChildren<GiftBannerWidget*>().size(), bannerScreenful);
    // The banners kept are the last 15 in order.
    auto* last = feed.BannerRowWidget(14);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->findChild<QLabel*>("giftNumLabel")->text(), "139");
    feed.BannerList()->scrollToTop();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return feed.BannerRowWidget(0) != nullptr; }));
    EXPECT_EQ(feed.BannerRowWidget(0)->findChild<QLabel*>("giftNumLabel")->text(), "125");
    for (int id = 2; id < 32; ++id) livetest::WaitForPicture(5, "0/" + std::to_string(id));
    for (int id = 2; id < 32; ++id) livetest::WaitForPicture(5, "2/" + std::to_string(id));
    testsupport::SaveScreenshot(&feed, "feed_after_burst");
    DataNS::CUserInfoWrapper::SetSingerIdProvider(nullptr);
}

TEST(FeedBounds, SixteenthBannerPushesTheFirstOutAtOnce)
{
    testsupport::GuiApp();
    PrintGiftPanel feed(nullptr);
    for (int i = 1; i <= 16; ++i) feed.ProcessGiftBanner(Banner(500002, 0, 1, 5, i));
    ASSERT_EQ(feed.BannerList()->count(), PrintGiftPanel::kMaxBannerRows);
    feed.BannerList()->scrollToTop();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return feed.BannerRowWidget(0) != nullptr; }));
    EXPECT_EQ(feed.BannerRowWidget(0)->findChild<QLabel*>("giftNumLabel")->text(), "2");
}

// A list three rows high keeps about three banner widgets however many banners
// come; a widget handed to another row shows that row's banner and level only.
TEST(FeedBanners, WidgetsOnlyForTheRowsInSight)
{
    testsupport::GuiApp();
    PrintGiftPanel feed(nullptr);
    const int rowHeight = GiftBannerWidget::RowSize(1).height();
    feed.BannerList()->setFixedHeight(3 * rowHeight + 2 * feed.BannerList()->frameWidth());
    feed.show();
    for (int i = 1; i <= 15; ++i) feed.ProcessGiftBanner(Banner(500002, 0, 1 + i % 4, 5, i, "from", "to"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(feed.BannerList()->findChildren<GiftBannerWidget*>().size(), 5);
    struct Row
    {
        int row;
        const char* amount;
        const char* level;
    };
    for (const Row& r : {Row{14, "15", "4"}, Row{0, "1", "2"}, Row{1, "2", "3"}, Row{7, "8", "1"}})
    {
        SCOPED_TRACE(r.row);
        feed.BannerList()->scrollToItem(feed.BannerList()->item(r.row));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return feed.BannerRowWidget(r.row) != nullptr; }));
        GiftBannerWidget* widget = feed.BannerRowWidget(r.row);
        EXPECT_EQ(widget->findChild<QLabel*>("giftNumLabel")->text(), r.amount);
        EXPECT_EQ(widget->findChild<QWidget*>("bodyWidget")->property("level").toString(), r.level);
        EXPECT_EQ(widget->findChild<QLabel*>("toLabel")->text(), "send to to");
    }
    EXPECT_LE(feed.BannerList()->findChildren<GiftBannerWidget*>().size(), 5);
}

TEST(FeedBanners, RowShowsLevelNamesAmountAndPictures)
{
    testsupport::GuiApp();
    struct Case
    {
        int level;  // -1: none
        const char* shown;
    };
    const Case cases[] = {{-1, "1"}, {0, "1"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {7, "1"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        GiftBannerWidget row(Banner(500002, 0, c.level, 6, 77, "สมชาย", "Malee"), nullptr);
        EXPECT_EQ(row.findChild<QWidget*>("bodyWidget")->property("level").toString(), c.shown);
        EXPECT_EQ(row.findChild<QLabel*>("senderName")->text(), QString::fromUtf8("สมชาย"));
        EXPECT_EQ(row.findChild<QLabel*>("toLabel")->text(), "send to Malee");
        EXPECT_EQ(row.findChild<QLabel*>("giftNumLabel")->text(), "77");
    }
    // Sender pictures: only file-store ids are fetched; anything else shows the default head.
    const QImage head = QImage(":/style/style/giftbanner_head_ic_default.png").convertToFormat(QImage::Format_ARGB32);
    for (const char* icon : {"", "n|http://127.0.0.1/a.png", "o|x", "b"})
    {
        SCOPED_TRACE(icon);
        GiftBannerWidget row(Banner(500002, 0, 2, 6, 1, "a", "b", icon), nullptr);
        EXPECT_EQ(row.findChild<QLabel*>("senderAvatar")->pixmap(Qt::ReturnByValue).toImage().convertToFormat(
                      QImage::Format_ARGB32),
                  head);
    }
    // A file-store id is fetched from the store (the lab has no such file).
    restest::Lab().Control("DELETE", "/control/store/requests");
    GiftBannerWidget row(Banner(500002, 0, 2, 6, 1, "a", "b", "b|12ab"), nullptr);
    row.show();
    EXPECT_FALSE(livetest::WaitForPicture(1, "b|12ab"));
    std::string requests;
    restest::Lab().Control("GET", "/control/store/requests", std::string(), &requests);
    EXPECT_NE(requests.find("\"avatar/12ab\""), std::string::npos) << requests;
    auto* avatar = row.findChild<QLabel*>("senderAvatar");
    EXPECT_TRUE(avatar->pixmap(Qt::ReturnByValue).isNull()) << "a failed fetch leaves the label empty";
    // A sender picture that arrives is cut round inside margins of 2.
    QTemporaryDir dir;
    QImage face(48, 48, QImage::Format_ARGB32);
    face.fill(QColor(40, 160, 90));
    ASSERT_TRUE(face.save(dir.path() + "/face.png", "PNG"));
    CDownloadReq arrived;
    arrived.strLocalPath = (dir.path() + "/face.png").toStdWString();
    row.__UpdateAvatarUserImage(arrived);
    const QImage round = avatar->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(round.isNull());
    EXPECT_EQ(avatar->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(round.size(), QSize(30, 30));
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0) << "the corner is cut away";
    EXPECT_EQ(round.pixel(15, 15), QColor(40, 160, 90).rgba());
    ASSERT_TRUE(livetest::WaitForPicture(5, "2/6"));
    auto* gift = row.findChild<QLabel*>("giftAvatar");
    EXPECT_EQ(gift->pixmap(Qt::ReturnByValue).size(), QSize(36, 36));
    EXPECT_TRUE(gift->hasScaledContents());
}

TEST(FeedBanners, LongNamesEndInAnEllipsisOnWholeCharacters)
{
    testsupport::GuiApp();
    const QString thai = QString::fromUtf8("สมชาย ร้องเพลงเพราะที่สุดในหมู่บ้านของเรา");
    const QString latin = "Somchai-the-singer-of-the-whole-village";
    GiftBannerWidget row(Banner(500002, 0, 2, 6, 1, thai.toStdString(), thai.toStdString()), nullptr);
    GiftBannerWidget other(Banner(500002, 0, 2, 6, 1, latin.toStdString(), "Malee"), nullptr);
    const struct
    {
        QLabel* label;
        QString full;
    } cases[] = {
        {row.findChild<QLabel*>("senderName"), thai},
        {row.findChild<QLabel*>("toLabel"), "send to " + thai},
        {other.findChild<QLabel*>("senderName"), latin},
        {other.findChild<QLabel*>("toLabel"), "send to Malee"},
    };
    for (const auto& c : cases)
    {
        const QString shown = c.label->text();
        SCOPED_TRACE(shown.toStdString());
        // What fits stays whole; what does not ends in the ellipsis.
        if (QFontMetrics(c.label->font()).horizontalAdvance(c.full) <= 99)
        {
            EXPECT_EQ(shown, c.full);
            continue;
        }
        ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
        const QString kept = shown.chopped(1);
        ASSERT_TRUE(c.full.startsWith(kept));
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, c.full);
        graphemes.setPosition(kept.size());
        EXPECT_TRUE(graphemes.isAtBoundary()) << kept.size();
        EXPECT_LE(QFontMetrics(c.label->font()).horizontalAdvance(shown), 100);
    }
}

TEST(FeedBanners, AnimationPlaysOnlyForTheOwnRoomFromLevelThree)
{
    testsupport::GuiApp();
    livetest::JoinRoom(500001, 0);
    struct Case
    {
        const char* name;
        unsigned channel;
        int sub;
        int level;
        const char* sprite;  // null: nothing plays
    };
    const Case cases[] = {
        {"another room", 500002, 0, 4, nullptr},
        {"another sub-channel", 500001, 1, 4, nullptr},
        {"level 2", 500001, 0, 2, nullptr},
        {"no level", 500001, 0, -1, nullptr},
        {"level 3", 500001, 0, 3, ":/style/style/gift_animation_lvl3.png"},
        {"level 4", 500001, 0, 4, ":/style/style/gift_animation_lvl4.png"},
        {"level 7", 500001, 0, 7, ":/style/style/gift_animation_lvl4.png"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PrintGiftPanel feed(nullptr);
        feed.resize(800, 412);
        feed.show();
        N::GiftBannerNotifyManager().Notify(Banner(c.channel, c.sub, c.level, 8, 3));
        EXPECT_EQ(feed.BannerList()->count(), 1) << "every banner gets its row";
        GiftAnimationWidget* overlay = feed.AnimationOverlay();
        if (c.sprite == nullptr)
        {
            EXPECT_FALSE(overlay->isVisible());
            continue;
        }
        ASSERT_TRUE(overlay->isVisible());
        EXPECT_EQ(overlay->AnimationLabel()->Frame(0).toImage().convertToFormat(QImage::Format_ARGB32),
                  FirstFrameOf(c.sprite).convertToFormat(QImage::Format_ARGB32));
        // Over the gift list's top right corner, below the mission card.
        EXPECT_EQ(overlay->geometry().right(), feed.GiftList()->width() - 1);
        EXPECT_EQ(overlay->y(), feed.MissionPanel()->height() + 20);
    }
    ManagerNS::CChannelManager::Instance()->LeaveChannel(false);
}

TEST(UserTag, LevelBadgeAndName)
{
    testsupport::GuiApp();
    ManagerNS::CChannelManager::Instance();
    DataNS::CUserInfoWrapper::SetSingerIdProvider([] { return 100001; });
    {
        UserInfoLitePanel empty(nullptr, nullptr);
        EXPECT_EQ(empty.findChild<QLabel*>("title")->text(), "title");
        EXPECT_EQ(empty.findChild<QLabel*>("spendLevel")->text(), "spend level");
    }
    const auto badgeOf = [](const UserInfoWrapperPtr_t& user)
    {
        UserInfoLitePanel tag(user, nullptr);
        auto* family = tag.findChild<QLabel*>("family");
        return family->isHidden() ? QImage() : family->pixmap(Qt::ReturnByValue).toImage();
    };
    UserInfoLitePanel plain(User(61, 17, "Anong"), nullptr);
    EXPECT_TRUE(plain.findChild<QLabel*>("family")->isHidden()) << "no badge, no family picture";
    EXPECT_EQ(plain.findChild<QLabel*>("title")->text(), "Anong");
    EXPECT_EQ(plain.findChild<QLabel*>("spendLevel")->pixmap(Qt::ReturnByValue).toImage(),
              GetSpendLevelIcon(17).toImage());
    EXPECT_TRUE(badgeOf(User(62, 1, "x", {{"Fans", 2, 999}})).isNull()) << "a badge for another broadcaster";

    const QImage ten = badgeOf(User(63, 1, "x", {{"ABCDEFGHIJ", 2, 100001}}));
    ASSERT_FALSE(ten.isNull());
    EXPECT_EQ(ten, badgeOf(User(64, 1, "x", {{"ABCDEF", 2, 100001}}))) << "only the first 6 characters";
    EXPECT_NE(badgeOf(User(66, 1, "x", {{"ABCDE", 2, 100001}})), ten);
    const QImage one = badgeOf(User(67, 1, "x", {{"Fans", 1, 100001}}));
    EXPECT_EQ(badgeOf(User(68, 1, "x", {{"Fans", 0, 100001}})), one) << "level 0 uses the first picture";
    EXPECT_EQ(badgeOf(User(69, 1, "x", {{"Fans", 9, 100001}})), one) << "level 9 uses the first picture";
    EXPECT_NE(badgeOf(User(70, 1, "x", {{"Fans", 4, 100001}})), one);
    DataNS::CUserInfoWrapper::SetSingerIdProvider(nullptr);
}

TEST(EnterRoom, BandColourFollowsTheSpendLevel)
{
    testsupport::GuiApp();
    const std::pair<int, const char*> cases[] = {{40, "LEVEL4"}, {36, "LEVEL4"}, {35, "LEVEL3"}, {30, "LEVEL3"},
                                                 {29, "LEVEL2"}, {20, "LEVEL2"}, {19, "LEVEL1"}, {10, "LEVEL1"},
                                                 {9, "LEVEL1"},  {0, "LEVEL1"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        EnterRoomDialog popup(User(71, c.first, "x"), nullptr);
        EXPECT_EQ(popup.State(), c.second);
    }
    // A record without a spend level counts as 0.
    ZVLChn::S2C::ChannelUserInfo bare;
    bare.set_userid(72);
    bare.set_name("bare");
    EnterRoomDialog popup(std::make_shared<DataNS::CUserInfoWrapper>(bare), nullptr);
    EXPECT_EQ(popup.State(), "LEVEL1");
}

TEST(EnterRoom, StripsSlideIntoThreeRowsAndGoAfterFiveSeconds)
{
    testsupport::GuiApp();
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.move(100, 100);
    feed.show();
    std::vector<QPointer<EnterRoomDialog>> popups;
    QObject::connect(&feed, &PrintGiftPanel::enterRoomShown, [&](EnterRoomDialog* p) { popups.emplace_back(p); });
    const auto strips = [] { return EntryStripWindows(true); };
    // A burst: the rows take the first three; the others find their row busy
    // and are dropped, so no window is opened for them.
    for (int i = 0; i < 1000; ++i)
        N::EnterRoomNotifyManager().Notify(User(80 + i, i % 40, "viewer" + std::to_string(i)));
    ASSERT_EQ(popups.size(), 3u);
    EXPECT_EQ(strips(), 3);
    EXPECT_EQ(feed.EntrySlot(), 0);
    const QPoint origin = feed.GiftList()->mapToGlobal(QPoint(0, 0));
    const int h = popups[0]->sizeHint().height();
    // Each slides from beyond the list's right edge to its left edge.
    EXPECT_GT(popups[2]->x(), origin.x());
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                if (!popups[i] || popups[i]->pos() != QPoint(origin.x(), origin.y() + i * h))
                    return false;
            return true;
        },
        std::chrono::seconds(4)));
    testsupport::SaveScreenshot(popups[2], "enter_room_popup");
    // Dragged or not, every strip goes after its five seconds.
    testsupport::Drag(popups[1], QPoint(20, 10), QPoint(60, 40));
    const auto allGone = [&]
    {
        for (const auto& p : popups)
            if (p && p->isVisible())
                return false;
        return true;
    };
    ASSERT_TRUE(testsupport::PumpUntil(allGone, std::chrono::seconds(15)));
    EXPECT_EQ(strips(), 0);
    // Then the next viewer takes the free row, for five seconds again.
    N::EnterRoomNotifyManager().Notify(User(79, 3, "late"));
    ASSERT_EQ(popups.size(), 4u);
    ASSERT_TRUE(popups[3]);
    EXPECT_EQ(feed.EntrySlot(), 1);
    EXPECT_EQ(strips(), 1);
    EXPECT_TRUE(testsupport::PumpUntil(allGone, std::chrono::seconds(15)));
}

TEST(EnterRoom, EachRowShowsItsViewersInOneWindow)
{
    testsupport::GuiApp();
    ManagerNS::CChannelManager::Instance();
    DataNS::CUserInfoWrapper::SetSingerIdProvider([] { return 100001; });
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.move(100, 100);
    feed.show();
    std::vector<QPointer<EnterRoomDialog>> shown;
    QObject::connect(&feed, &PrintGiftPanel::enterRoomShown, [&](EnterRoomDialog* p) { shown.emplace_back(p); });
    const auto windows = [] { return EntryStripWindows(false); };
    // Long and short names, with and without a family badge, on every band.
    const std::vector<UserInfoWrapperPtr_t> viewers = {
        User(501, 40, "a viewer with a rather long display name", {{"Fans", 4, 100001}}),
        User(502, 12, "Ploy"),
        User(503, 31, "Narong", {{"ABCDEFGH", 2, 100001}}),
        User(504, 10, "Kittisak Wongsawat"),
        User(505, 22, "Mali", {{"Club", 1, 100001}}),
        User(506, 0, "x"),
        User(507, 36, "Sombat"),
        User(508, 29, "Chanida Srisuk", {{"Fans", 3, 100001}}),
        User(509, 11, "Wichai"),
    };
    const QPoint origin = feed.GiftList()->mapToGlobal(QPoint(0, 0));
    for (size_t round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        for (size_t row = 0; row < 3; ++row) N::EnterRoomNotifyManager().Notify(viewers[round * 3 + row]);
        ASSERT_EQ(shown.size(), (round + 1) * 3);
        EXPECT_EQ(windows(), 3) << "no window beyond one per row";
        for (size_t row = 0; row < 3; ++row)
        {
            ASSERT_TRUE(shown[round * 3 + row]) << row;
            EXPECT_EQ(shown[round * 3 + row], shown[row]) << "row " << row << " shows its next viewer in its window";
        }
        ASSERT_TRUE(testsupport::PumpUntil(
            [&]
            {
                for (size_t row = 0; row < 3; ++row)
                {
                    const EnterRoomDialog* strip = shown[round * 3 + row];
                    if (!strip || strip->pos() != QPoint(origin.x(), origin.y() + int(row) * strip->height()))
                        return false;
                }
                return true;
            },
            std::chrono::seconds(4)));
        // Each looks as a strip made for its viewer does.
        for (size_t row = 0; row < 3; ++row)
        {
            SCOPED_TRACE(row);
            EnterRoomDialog* strip = shown[round * 3 + row];
            EnterRoomDialog fresh(viewers[round * 3 + row], nullptr);
            EXPECT_EQ(strip->State(), fresh.State());
            EXPECT_EQ(strip->findChild<QLabel*>("title")->text(), fresh.findChild<QLabel*>("title")->text());
            EXPECT_EQ(strip->findChild<QLabel*>("family")->isHidden(), fresh.findChild<QLabel*>("family")->isHidden());
            EXPECT_EQ(strip->size(), fresh.sizeHint());
            fresh.resize(fresh.sizeHint());
            EXPECT_EQ(strip->grab().toImage(), fresh.grab().toImage());
        }
        // Their time is up (as after five seconds): the rows are free again.
        for (size_t row = 0; row < 3; ++row)
            if (shown[round * 3 + row])
                shown[round * 3 + row]->OnDisplayTimeout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    DataNS::CUserInfoWrapper::SetSingerIdProvider(nullptr);
}

TEST(LatePictures, WidgetsGoneBeforeTheirPicturesArriveAreNotReached)
{
    testsupport::GuiApp();
    // Each picture is held back by the lab until its widget is gone.
    Stall("/pimsel/kestova_pc/gift/p0/11.png", 800);
    Stall("/pimsel/kestova_pc/gift/p2/12.png", 800);
    Stall("/pimsel/kestova_pc/gift/p4/13.png", 800);
    PrintGiftPanel feed(nullptr);
    feed.resize(800, 412);
    feed.show();
    feed.ProcessSendGift(Gift(11, 1, User(90, 1, "a")));
    ASSERT_EQ(feed.GiftList()->count(), 1);
    feed.GiftList()->grab();
    // A gift above 40 units empties the list, taking the first row with it;
    // the row widget goes on drawing rows of the new gift.
    const SendGiftWrapperPtr_t large = Gift(14, 41, User(91, 1, "b"));
    feed.ProcessSendGift(large);
    ASSERT_TRUE(Drained(feed));
    QString fourteen;
    ASSERT_TRUE(livetest::WaitForPicture(5, "0/14", &fourteen));
    // Gift 11's picture, held back until now, reaches no row of gift 14.
    EXPECT_TRUE(livetest::WaitForPicture(5, "0/11"));
    testsupport::PumpFor(std::chrono::milliseconds(50));
    for (int i = 0; i < feed.GiftList()->count(); ++i)
        if (SendGiftWidget* shown = feed.GiftRowForm(i))
        {
            EXPECT_EQ(shown->GiftId(), 14) << i;
            EXPECT_EQ(shown->findChild<QLabel*>("giftAvatar")->pixmap(Qt::ReturnByValue).toImage(),
                      LoadPixmapFile(fourteen).toImage())
                << i;
        }
    std::vector<std::pair<SendGiftWrapperPtr_t, int>> rows;
    for (int unit = 1; unit <= 41; ++unit) rows.emplace_back(large, unit);
    const QImage expected = LookWithRowWidgets(rows, "feed_gift_rows_after_late_picture_widgets");
    EXPECT_EQ(LookOnceSettled(feed.GiftList(), expected, "feed_gift_rows_after_late_picture"), expected);
    {
        GiftBannerWidget banner(Banner(500002, 0, 4, 12, 1), nullptr);
        GiftAnimationWidget overlay(nullptr);
        overlay.StartAnimation(4, 13);
    }
    EXPECT_TRUE(livetest::WaitForPicture(5, "2/12"));
    EXPECT_TRUE(livetest::WaitForPicture(5, "4/13"));
    testsupport::PumpFor(std::chrono::milliseconds(50));
}
