// The gift strip: buttons from the service's own gift list, folding, and the
// price popup on hover.
#include <gtest/gtest.h>

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <string>
#include <vector>

#include "LiveTestSupport.h"
#include "src/GUI/src/live/GiftButtonW.h"
#include "src/GUI/src/live/GiftInfoWidget.h"
#include "src/GUI/src/live/GiftListPanel.h"
#include "src/logic/res/GiftManager.h"

namespace
{
// Exercises the gift strip panel against the gift manager: LoadGifts optionally queues a one-shot
// reply for the own list, calls the manager's Init and waits until the panel holds the expected
// number of buttons. The tests then check button order and rebuilding on the update notification
// (also raised from another thread), row folding at two widths, and the hover popup's text,
// position, styling and window flags. Hover and ShownRows let the checks run without a real
// pointer: events go straight to the button, and folding is read from hidden rows.
const char kOwnListPath[] = "/pub/giftlist";

// Loads the own gift list from the lab (optionally the body given) and waits
// until the panel has built its buttons.
void LoadGifts(GiftListPanel& panel, size_t expected, const std::string& body = std::string())
{
    // With an empty body no reply is queued, and the list served is the one the tests expect to
    // hold 30 gifts.
    if (!body.empty())
        restest::ReplyOnce("webapi", kOwnListPath, 200, body);
    ManagerNS::CGiftManager::Instance()->Init();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return panel.Buttons().size() == expected; }));
}

// Folding hides rows instead of removing them, so visible rows are counted row by row.
int ShownRows(QListWidget* list)
{
    int shown = 0;
    for (int i = 0; i < list->count(); ++i) shown += list->isRowHidden(i) ? 0 : 1;
    return shown;
}

// Enter and leave events are sent straight to the button, so hover is tested without moving a real
// pointer; the enter point is (5, 5) in the button, mapped to screen coordinates.
void Hover(QWidget* button, bool in)
{
    if (in)
    {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(button, &enter);
    }
    else
    {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
    }
}
}  // namespace

TEST(GiftStrip, ButtonsFollowTheOwnListAndAreRebuiltOnEveryUpdate)
{
    testsupport::GuiApp();
    GiftListPanel panel(nullptr);
    EXPECT_TRUE(panel.Buttons().empty());
    // With no list loaded yet, the panel already has its collapsed height.
    EXPECT_EQ(panel.height(), GiftListPanel::kCollapsedHeight);
    LoadGifts(panel, 30);
    const std::vector<GiftInfo>& gifts = ManagerNS::CGiftManager::Instance()->GetGiftList();
    ASSERT_EQ(gifts.size(), 30u);
    for (size_t i = 0; i < gifts.size(); ++i)
    {
        // Button i carries the id of gift i in the manager's list as its giftid property and is
        // the item widget of row i, so list order is kept.
        EXPECT_EQ(panel.Buttons()[i]->property("giftid").toInt(), gifts[i].gift_id);
        EXPECT_EQ(panel.List()->itemWidget(panel.List()->item(static_cast<int>(i))), panel.Buttons()[i]);
    }
    // Raised again (from another thread, as the gift manager's reply may be):
    // the strip holds each gift once.
    testsupport::RaiseOnOtherThread([] { N::UpdateGiftListNotifyManager().Notify(); });
    // Waiting for exactly 30 rows and buttons, then 50 ms more, shows the rebuild replaced the
    // buttons instead of appending a second set.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return panel.List()->count() == 30 && panel.Buttons().size() == 30; }));
    testsupport::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(panel.List()->count(), 30);
    // Flushing deferred deletes removes buttons dropped by the rebuild, so findChildren counts
    // only the live set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel.findChildren<GiftButtonW*>().size(), 30);
    // Pictures arrive as icons of their full size.
    ASSERT_TRUE(livetest::WaitForPicture(5, "2/" + std::to_string(gifts[0].gift_id)));
    // The button takes the picture from a later queued completion.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !panel.Buttons()[0]->icon().isNull(); }));
    const QIcon icon = panel.Buttons()[0]->icon();
    // The lab's pictures (128 pixels) are larger than a button: fitted, not cut.
    EXPECT_EQ(icon.availableSizes().value(0), QSize(128, 128));
    EXPECT_EQ(panel.Buttons()[0]->iconSize(), QSize(62, 62));
}

TEST(GiftStrip, FoldedShowsOneRowUnfoldedShowsAll)
{
    testsupport::GuiApp();
    struct Case
    {
        int width;
        int folded;
    };
    // The folded row count depends on the panel width: 800 pixels shows 10 buttons, 909 shows 11.
    for (const Case c : {Case{800, 10}, Case{909, 11}})
    {
        SCOPED_TRACE(c.width);
        GiftListPanel panel(nullptr);
        panel.resize(c.width, 74);
        panel.show();
        LoadGifts(panel, 30);
        EXPECT_TRUE(panel.IsCollapsed());
        EXPECT_EQ(ShownRows(panel.List()), c.folded);
        ASSERT_TRUE(testsupport::ClickChild(&panel, "toggleButton"));
        EXPECT_FALSE(panel.IsCollapsed());
        EXPECT_EQ(panel.height(), GiftListPanel::kExpandedHeight);
        EXPECT_EQ(ShownRows(panel.List()), 30);
        ASSERT_TRUE(testsupport::ClickChild(&panel, "toggleButton"));
        EXPECT_EQ(panel.height(), GiftListPanel::kCollapsedHeight);
        EXPECT_EQ(ShownRows(panel.List()), c.folded);
        // Folding hides exactly the rows from index folded onward; with width 800, rows 0 to 9
        // show and 10 to 29 are hidden.
        for (int i = 0; i < panel.List()->count(); ++i) EXPECT_EQ(panel.List()->isRowHidden(i), i >= c.folded) << i;
    }
}

TEST(GiftStrip, HoverShowsPriceAndGainWithoutTakingFocus)
{
    testsupport::GuiApp();
    GiftListPanel panel(nullptr);
    panel.resize(800, 74);
    panel.move(200, 400);
    panel.show();
    // Three gifts are served but two buttons are expected: the entry with gift_id 1 and zero cost
    // gets none, so button 0 is gift 5 and button 1 is gift 6.
    LoadGifts(panel, 2,
              R"({"version":"3","gifts":[{"gift_id":1,"gift_name":"Flower","silver_cost":0,"user_gold_gain":0,"exp_gain":0},)"
              R"({"gift_id":5,"gift_name":"Rose","silver_cost":10,"user_gold_gain":2,"exp_gain":5},)"
              R"({"gift_id":6,"gift_name":"กุหลาบ <b>","silver_cost":2500,"user_gold_gain":300,"exp_gain":40}]})");
    GiftInfoWidget* popup = panel.InfoPopup();
    // A tool-tip window plus WA_ShowWithoutActivating keeps the popup from taking focus away from
    // whatever the user is typing in.
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::ToolTip)) << "a tool tip window is never activated";
    EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
    struct Case
    {
        int button;
        QString name;
        QString gain;
    };
    // The name reads name, colon, silver cost, then "Silver"; the gain reads gold gain and exp
    // gain. For gift 5: cost 10 gives "Rose:10 Silver", gains 2 and 5 give "2 gold & 5 DJ XP".
    const Case cases[] = {{0, "Rose:10 Silver", "2 gold & 5 DJ XP"},
                          {1, QString::fromUtf8("กุหลาบ <b>:2500 Silver"), "300 gold & 40 DJ XP"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button);
        GiftButtonW* button = panel.Buttons()[c.button];
        Hover(button, true);
        ASSERT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->NameLabel()->text(), c.name);
        // Plain text makes the "<b>" in the second name show literally instead of being read as
        // markup.
        EXPECT_EQ(popup->NameLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(popup->GainLabel()->text(), c.gain);
        const QPoint at = button->mapToGlobal(QPoint(0, 0));
        // The popup is centred over the button and raised by the button's height plus 15; for a
        // button at x 200, width 80, and a popup 120 wide, x is 200 + 40 - 60 = 180.
        EXPECT_EQ(popup->pos(), QPoint(at.x() + button->width() / 2 - popup->width() / 2, at.y() - button->height() - 15));
        // Hover highlights the button with a #ffd300 style, and leaving resets the style to
        // "border:no;".
        EXPECT_NE(button->styleSheet().indexOf("#ffd300"), -1);
        if (c.button == 0)
        {
            // The strip with its popup, as the broadcaster sees them.
            ASSERT_TRUE(livetest::WaitForPicture(5, "2/5"));
            ASSERT_TRUE(livetest::WaitForPicture(5, "2/6"));
            // The canvas grows by this offset so the popup, which sits above the panel, fits; each
            // grab is drawn at its position relative to the panel plus the offset.
            const QPoint offset(100, popup->height() + 30);
            QImage shot(panel.width() + offset.x(), panel.height() + offset.y(), QImage::Format_ARGB32);
            shot.fill(QColor(45, 43, 43));
            QPainter painter(&shot);
            painter.drawPixmap(offset, panel.grab());
            painter.drawPixmap(popup->pos() - panel.pos() + offset, popup->grab());
            painter.end();
            const QString path = testsupport::ScreensFolder() + "/gift_list_hover.png";
            EXPECT_TRUE(shot.save(path));
        }
        Hover(button, false);
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(button->styleSheet(), "border:no;");
    }
    // A gift the manager does not know shows no popup.
    auto* stranger = new GiftButtonW(4242, &panel);
    QObject::connect(stranger, &GiftButtonW::hoveredOn, &panel, &GiftListPanel::OnGiftButtonFocusin);
    Hover(stranger, true);
    EXPECT_FALSE(popup->isVisible());
    // A click changes nothing: the strip stays folded and no popup opens.
    panel.Buttons()[0]->click();
    EXPECT_TRUE(panel.IsCollapsed());
    EXPECT_FALSE(popup->isVisible());
}
