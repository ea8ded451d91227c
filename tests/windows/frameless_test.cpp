// The frameless bases (set-up, drag, keys) and the common dialog.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "src/GUI/src/base/DragableFrameless.h"
#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/res/UiText.h"
#include "support/WindowTestKit.h"

namespace
{
template <class Window>
std::unique_ptr<Window> Placed()
{
    testsupport::GuiApp();
    auto w = std::make_unique<Window>(nullptr);
    w->resize(300, 200);
    w->move(200, 150);
    w->show();
    testsupport::PumpFor(std::chrono::milliseconds(5));
    return w;
}

// Sends one key press straight to the widget, without going through focus handling, and reports
// whether the widget's handler left the event accepted; false means the widget let the key go on
// to its parent.
bool Swallowed(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    return press.isAccepted();
}
}  // namespace

TEST(FramelessBases, HaveNoFrameAndNeverPaintOnScreen)
{
    auto main = Placed<DragableFramelessMainWindow>();
    auto dialog = Placed<DragableFramelessDialog>();
    auto widget = Placed<DragableFramelessWidget>();
    // Casting each pointer to QWidget* lets one initializer list hold three different window
    // types, so the same checks run on all of them.
    for (QWidget* w : {static_cast<QWidget*>(main.get()), static_cast<QWidget*>(dialog.get()),
                       static_cast<QWidget*>(widget.get())})
    {
        EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(w->isWindow());
        EXPECT_FALSE(w->testAttribute(Qt::WA_PaintOnScreen));
        // The offscreen platform composes translucent windows.
        EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
    }
    // Masking with Qt::WindowType_Mask keeps only the window-type bits and drops hint flags such
    // as FramelessWindowHint, so the dialog must be a plain Qt::Window and not Qt::Dialog.
    EXPECT_EQ(main->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(dialog->windowFlags() & Qt::WindowType_Mask, Qt::Window);
}

// Which presses start a drag: exactly the left button, with any modifiers but Ctrl alone.
TEST(FramelessBases, DragMovesTheWindowOnlyForAPlainLeftPress)
{
    // Each row pairs a button set and modifiers with whether the drag moves the window; the
    // Ctrl-only row and the left-plus-right row show that a drag needs exactly the left button and
    // that Ctrl on its own blocks it, while Ctrl with Shift does not.
    const struct
    {
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        bool moves;
    } cases[] = {
        {Qt::LeftButton, Qt::NoModifier, true},
        {Qt::LeftButton, Qt::ShiftModifier, true},
        {Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::LeftButton, Qt::ControlModifier, false},
        {Qt::RightButton, Qt::NoModifier, false},
        {Qt::LeftButton | Qt::RightButton, Qt::NoModifier, false},
    };
    for (const auto& c : cases)
    {
        // A fresh dialog for each row keeps a window moved by one row from shifting the start of
        // the next.
        auto dialog = Placed<DragableFramelessDialog>();
        const QPoint start = dialog->pos();
        testsupport::Drag(dialog.get(), QPoint(50, 50), QPoint(150, 110), c.buttons, c.modifiers);
        // The drag runs from 50,50 to 150,110 inside the window, so a moving case must end 100
        // right and 60 down from where it started.
        EXPECT_EQ(dialog->pos(), c.moves ? start + QPoint(100, 60) : start)
            << "buttons " << int(c.buttons) << " modifiers " << int(c.modifiers);
    }
}

TEST(FramelessBases, MainWindowAndWidgetDragToo)
{
    auto main = Placed<DragableFramelessMainWindow>();
    auto widget = Placed<DragableFramelessWidget>();
    for (QWidget* w : {static_cast<QWidget*>(main.get()), static_cast<QWidget*>(widget.get())})
    {
        const QPoint start = w->pos();
        // The end point may lie outside the window: going from 20,20 to -30,45 moves the window by
        // -50,+25, so negative offsets must be followed too.
        testsupport::Drag(w, QPoint(20, 20), QPoint(-30, 45));
        EXPECT_EQ(w->pos(), start + QPoint(-50, 25));
    }
}

TEST(FramelessBases, PressOnAButtonStartsNoDrag)
{
    auto dialog = Placed<DragableFramelessDialog>();
    // The dialog is the button's parent, so destroying the dialog through the unique_ptr also
    // frees the button.
    auto* button = new QPushButton("x", dialog.get());
    button->setGeometry(40, 40, 80, 30);
    button->show();
    const QPoint start = dialog->pos();
    // The press at 60,50 lies inside the button's rectangle (x 40 to 120, y 40 to 70), so the
    // button takes the press and the window must stay put.
    testsupport::Drag(dialog.get(), QPoint(60, 50), QPoint(160, 150));
    EXPECT_EQ(dialog->pos(), start);
}

TEST(FramelessBases, DialogKeys)
{
    auto dialog = Placed<DragableFramelessDialog>();
    // Return and Enter must leave the dialog open.
    testsupport::PressKey(dialog.get(), Qt::Key_Return);
    testsupport::PressKey(dialog.get(), Qt::Key_Enter);
    EXPECT_TRUE(dialog->isVisible());
    // Setting a nonzero result first proves that Escape goes through reject, which sets the result
    // to 0, and does not just hide the window.
    dialog->setResult(7);
    testsupport::PressKey(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
}

TEST(FramelessBases, WidgetSwallowsEscapeReturnAndEnterOnly)
{
    auto widget = Placed<DragableFramelessWidget>();
    // Escape, Return and Enter must be accepted so they never reach a parent; an ordinary letter
    // must stay unaccepted.
    EXPECT_TRUE(Swallowed(widget.get(), Qt::Key_Escape));
    EXPECT_TRUE(Swallowed(widget.get(), Qt::Key_Return));
    EXPECT_TRUE(Swallowed(widget.get(), Qt::Key_Enter));
    EXPECT_FALSE(Swallowed(widget.get(), Qt::Key_A));
    EXPECT_TRUE(widget->isVisible());
}

TEST(CommonDialogTest, FormAndCloseButton)
{
    testsupport::GuiApp();
    // Runs once with the close button and once without; apart from the button's visibility, every
    // check must hold in both runs.
    for (bool showClose : {true, false})
    {
        CommonDialog dialog(nullptr, showClose);
        dialog.show();
        auto* close = dialog.findChild<QPushButton*>("closeButton");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->isVisible(), showClose);
        EXPECT_EQ(close->size(), QSize(20, 20));
        EXPECT_EQ(dialog.findChild<QWidget*>("titleBox")->height(), 40);
        EXPECT_EQ(dialog.windowTitle(), "Dialog");
        // The title label must show markup as literal text, so a tagged title is not rendered
        // bold.
        dialog.SetTitle("<b>not bold</b>");
        EXPECT_EQ(dialog.findChild<QLabel*>("title")->textFormat(), Qt::PlainText);
    }
}

TEST(CommonDialogTest, ContentDecidesAndCancelNeedsTheCloseButton)
{
    testsupport::GuiApp();
    // Each row gives the close-button setting, the button pressed, whether the dialog closes and
    // its final result; the result is preset to -1, so a press that leaves the dialog open keeps
    // -1, as Cancel does when the close button is hidden.
    const struct
    {
        bool showClose;
        const char* press;
        bool closes;
        int result;
    } cases[] = {
        {true, "okButton", true, 1},
        {true, "cancelButton", true, 0},
        {true, "closeButton", true, 0},
        {false, "okButton", true, 1},
        {false, "cancelButton", false, -1},
    };
    for (const auto& c : cases)
    {
        CommonDialog dialog(nullptr, c.showClose);
        // With 3 as the button argument the content shows both OK and Cancel, as the message box
        // table shows; the content is parented to the dialog and is destroyed with it.
        auto* content = new MessageBoxWidget(&dialog);
        content->SetMessage("question", 3);
        dialog.SetContentWidget(content);
        dialog.setResult(-1);
        dialog.show();
        ASSERT_TRUE(testsupport::ClickChild(&dialog, c.press)) << c.press;
        EXPECT_EQ(dialog.isVisible(), !c.closes) << c.press << " showClose " << c.showClose;
        EXPECT_EQ(dialog.result(), c.result) << c.press << " showClose " << c.showClose;
    }
}

TEST(CommonDialogTest, EscapeRejectsEvenWithoutCloseButton)
{
    testsupport::GuiApp();
    // With the close button hidden, Escape must still reject the dialog and reset the preset
    // result of 5 to 0.
    CommonDialog dialog(nullptr, false);
    dialog.setResult(5);
    dialog.show();
    testsupport::PressKey(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST(CommonDialogTest, Screenshot)
{
    // The string tables are loaded first, so the message shows in translated form in the saved
    // image.
    testsupport::LoadStringTablesOnce();
    CommonDialog dialog(nullptr, true);
    auto* content = new MessageBoxWidget(&dialog);
    content->SetMessage(TextNS::trans("Are you sure you want to logout?"), 3);
    dialog.SetContentWidget(content);
    dialog.SetTitle("Tolvane LIVE");
    dialog.resize(400, 160);
    // SaveScreenshot writes the image and also returns it; its size must match the 400x160 set
    // above, so the pixel checks below use the dialog's own coordinates.
    const QImage shot = testsupport::SaveScreenshot(&dialog, "common_dialog");
    ASSERT_EQ(shot.size(), QSize(400, 160));
    // Rounded corner left clear; body colour inside the frame; white box below the title bar.
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
    EXPECT_EQ(QColor(shot.pixel(6, 20)), QColor(45, 43, 43));
    EXPECT_EQ(QColor(shot.pixel(6, 60)), QColor(255, 255, 255));
}
