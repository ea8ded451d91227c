// On a real X server (private Xvfb) with a window manager that focuses new
// windows: the viewer-entry strip and the gift price popup appear while the
// broadcaster types in the chat input, and neither takes the window's
// activation or the input's focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdlib>

#include "LiveTestSupport.h"
#include "support/WindowTestKit.h"
#include "src/GUI/src/live/EnterRoomDialog.h"
#include "src/GUI/src/live/GiftInfoWidget.h"
#include "src/GUI/src/live/PrintGiftPanel.h"

// Checks, on a private X display using the xcb platform, that two pop-up windows leave the page
// window active and the chat line edit focused. The page (gift feed above the line edit) is shown,
// activated and focused first, and the test waits until both hold, so later checks measure only
// what the pop-ups change. An entry notification makes the feed show its strip, caught through the
// enterRoomShown signal; once it is exposed and placed on the gift list's top-left corner,
// activation and focus are checked. A parentless price popup is then shown and the same checks
// repeat.
TEST(RealX11Focus, EntryStripAndPricePopupLeaveTheChatInputFocused)
{
    testsupport::XvfbDisplay display;
    ASSERT_TRUE(testsupport::UsePrivateDisplay(display, true));
    testsupport::GuiApp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* feed = new PrintGiftPanel(&page);
    auto* chatInput = new QLineEdit(&page);
    layout->addWidget(feed);
    layout->addWidget(chatInput);
    page.resize(820, 480);
    page.move(50, 50);
    page.show();
    page.activateWindow();
    chatInput->setFocus();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return page.isActiveWindow() && chatInput->hasFocus(); },
                                       std::chrono::seconds(10)));

    QPointer<EnterRoomDialog> strip;
    // Connected before Notify: the assert right after Notify needs the strip handed over during
    // that call, and the QPointer reads null if the strip is later deleted.
    QObject::connect(feed, &PrintGiftPanel::enterRoomShown, [&](EnterRoomDialog* p) { strip = p; });
    N::EnterRoomNotifyManager().Notify(livetest::User(301, 12, "Kanya"));
    ASSERT_FALSE(strip.isNull());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return strip->windowHandle() && strip->windowHandle()->isExposed(); },
                                       std::chrono::seconds(10)));
    // The strip's target is the gift list's top-left corner in screen coordinates, so it lines up
    // with the list wherever the page sits.
    const QPoint listTop = feed->GiftList()->mapToGlobal(QPoint(0, 0));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return strip->pos() == listTop; }, std::chrono::seconds(10)));
    // Gives the window manager 300 ms to act on the newly exposed window before activation and
    // focus are judged.
    testsupport::PumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(page.isActiveWindow());
    EXPECT_FALSE(strip->isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), chatInput);

    // Built with no parent, so it is its own top-level window and only its own flags keep it from
    // taking activation.
    GiftInfoWidget popup(nullptr);
    popup.SetGiftInfo("Rose:10 Silver", "2 gold & 5 DJ XP");
    popup.move(100, 20);
    popup.show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return popup.windowHandle() && popup.windowHandle()->isExposed(); },
                                       std::chrono::seconds(10)));
    testsupport::PumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(page.isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), chatInput);
}
