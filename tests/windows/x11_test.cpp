// A real X window on a private Xvfb server without a compositing manager: the
// frameless frame keeps an opaque body colour (square corners, no black
// wedges), the screen shows it where Qt says it is, and a drag moves it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cstdlib>

#include "src/GUI/src/base/FramelessSupport.h"
#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/res/UiText.h"
#include "support/WindowTestKit.h"

TEST(RealX11Window, SquareCornersWithoutACompositorAndDragMoves)
{
    testsupport::XvfbDisplay display;
    // Before the application exists: this process talks to the private server.
    ASSERT_TRUE(testsupport::UsePrivateDisplay(display));
    testsupport::LoadStringTablesOnce();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_FALSE(FramelessNS::IsCompositing());

    CommonDialog dialog(nullptr, true);
    auto* content = new MessageBoxWidget(&dialog);
    content->SetMessage(TextNS::trans("Watching live show is not supported in this version"), 1);
    dialog.SetContentWidget(content);
    dialog.SetTitle("Tolvane LIVE");
    dialog.resize(420, 150);
    dialog.move(100, 80);
    dialog.show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }));
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    testsupport::PumpFor(std::chrono::milliseconds(100));

    // What the X server shows, not what Qt would paint.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0, 100, 80, 420, 150).toImage();
    ASSERT_EQ(screen.size(), QSize(420, 150));
    EXPECT_TRUE(screen.save(testsupport::ScreensFolder() + "/common_dialog_x11.png"));
    EXPECT_EQ(QColor(screen.pixel(0, 0)), QColor(45, 43, 43)) << "corner is not the body colour";
    EXPECT_EQ(QColor(screen.pixel(419, 149)), QColor(45, 43, 43));
    EXPECT_EQ(QColor(screen.pixel(6, 60)), QColor(255, 255, 255));

    // Without a window manager the platform offers no system move: the window follows the pointer.
    testsupport::Drag(&dialog, QPoint(200, 20), QPoint(260, 70));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return dialog.pos() == QPoint(160, 130); }, std::chrono::seconds(10)))
        << dialog.pos().x() << "," << dialog.pos().y();
}
