// On a real X server (private Xvfb) with a window manager: every kind of frame
// (message box, question, timeout box, the ban, kick and follower-notify
// questions, the go-live and settings dialogs) opens centred over the window
// that asked for it (the main window when nothing visible asked), kept on that
// window's screen, where the X server shows them, not only where Qt thinks.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "src/GUI/src/base/DragableFrameless.h"
#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/confirm/BanUserWidget.h"
#include "src/GUI/src/confirm/KickUserWidget.h"
#include "src/GUI/src/confirm/NotifyWidget.h"
#include "src/GUI/src/cover/CoverPhotoWidget.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/setting/SettingWidget.h"
#include "support/WaitUntil.h"
#include "support/WindowTestKit.h"

namespace
{
using testsupport::PumpUntil;

// A rectangle as X tools write it: WxH+X+Y.
std::string Geo(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// The test's own connection to the X server, beside Qt's (to $DISPLAY's
// server, at the first call).
xcb_connection_t* Server()
{
    static xcb_connection_t* const conn = xcb_connect(nullptr, nullptr);
    return conn;
}

// The window's frame as the X server shows it: the window manager's frame
// window around it (its parent, a child of the root), or the window itself
// before it has one; empty when unknown.
QRect ServerFrame(QWidget* window)
{
    xcb_connection_t* conn = Server();
    auto frame = static_cast<xcb_window_t>(window->winId());
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, frame), nullptr))
    {
        if (tree->parent != tree->root && tree->parent != XCB_NONE)
            frame = tree->parent;
        std::free(tree);
    }
    QRect shown;
    if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, frame), nullptr))
    {
        shown = QRect(g->x, g->y, g->width, g->height);
        std::free(g);
    }
    return shown;
}

// The size of the window itself on the server, inside the frame.
QSize ServerSize(QWidget* window)
{
    xcb_connection_t* conn = Server();
    const auto id = static_cast<xcb_window_t>(window->winId());
    QSize size;
    if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, id), nullptr))
    {
        size = QSize(g->width, g->height);
        std::free(g);
    }
    return size;
}

bool Mapped(QWidget* window)
{
    return window->isVisible() && window->windowHandle() != nullptr && window->windowHandle()->isExposed();
}

// Shows the window at that place and waits until the X server has it there:
// the window manager may size its frame before the window inside, so both.
void ShowAt(QWidget* window, const QRect& place)
{
    window->setGeometry(place);
    window->show();
    const auto there = [&]
    { return Mapped(window) && ServerFrame(window) == place && ServerSize(window) == place.size(); };
    ASSERT_TRUE(PumpUntil(there, std::chrono::seconds(20)))
        << "asked for " << Geo(place) << ", shown at " << Geo(ServerFrame(window)) << " sized "
        << ServerSize(window).width() << "x" << ServerSize(window).height();
}

// Moves the shown window as the window manager does on a user's drag: asked by
// another X client, and waited for on the server without running Qt's loop, so
// Qt has not heard of the move yet.
void MoveBehindQtsBack(QWidget* window, const QPoint& to)
{
    const uint32_t values[] = {static_cast<uint32_t>(to.x()), static_cast<uint32_t>(to.y())};
    xcb_configure_window(Server(), static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(Server());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ServerFrame(window).topLeft() == to; }))
        << "asked for " << to.x() << "," << to.y() << ", shown at " << Geo(ServerFrame(window));
}

// Waits until the box is shown and lies over `centre`; its frame on the server
// then (or at the bound, for the failure message).
QRect FrameOnceOver(QWidget* box, const QPoint& centre)
{
    EXPECT_TRUE(PumpUntil([&] { return Mapped(box); }, std::chrono::seconds(20))) << "the box never showed";
    PumpUntil([&] { return ServerFrame(box).contains(centre); }, std::chrono::seconds(5));
    return ServerFrame(box);
}

// The box of that kind asked for from `parent`; `seen` gets the box while it is
// shown. Every kind is closed before this returns.
using Opener = std::function<void(QWidget* parent, const std::function<void(QWidget* box)>& seen)>;

// A modal frame that `ask` runs, closed with its close button once seen.
void OpenModal(const std::function<void(QWidget*)>& seen, const std::function<void()>& ask)
{
    testsupport::AnswerNextModal(
        [seen](QWidget* box)
        {
            seen(box);
            testsupport::ClickChild(box, "closeButton");
        });
    ask();
}

Opener MessageBoxWith(int buttons)
{
    return [buttons](QWidget* p, const auto& seen)
    {
        OpenModal(seen,
                  [&] { ShowMessageBox(p, QString(), "Stop streaming and leave the channel?", buttons); });
    };
}

void OpenTimeoutBox(QWidget* parent, const std::function<void(QWidget*)>& seen)
{
    ShowTimeoutMessageBox(parent, QString(), "connecting...", "timeout, please try later", nullptr, 60000, 3);
    QPointer<CommonDialog> box;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<CommonDialog*>(w);
            dialog && dialog->findChild<TimeoutMessageBoxWidget*>())
            box = dialog;
    ASSERT_TRUE(box);
    seen(box);
    testsupport::RaiseOnOtherThread([] { N::MessageBoxCloseNotifyManager().Notify(); });
    ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
}

// What the tests share: the program's main window and a dialog standing
// elsewhere, both shown where the X server keeps them.
class BoxPlacement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::LoadStringTablesOnce();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        // Made while $DISPLAY still names the test's server.
        ASSERT_EQ(xcb_connection_has_error(Server()), 0);
        ShowAt(&m_main, kMainPlace);
        m_asker = new QWidget(&m_dialog);
        auto* layout = new QVBoxLayout(&m_dialog);
        layout->addWidget(m_asker);
    }

    static constexpr QRect kMainPlace{60, 90, 700, 520};

    DragableFramelessMainWindow m_main{nullptr};
    DragableFramelessDialog m_dialog{nullptr};
    QWidget* m_asker = nullptr;  // a widget inside the dialog
};

// A window of that size centred on `centre`, pushed back inside `screen`
// where it would cross an edge.
QRect CentredOnScreen(const QSize& size, const QPoint& centre, const QRect& screen)
{
    QRect r(QPoint(), size);
    r.moveCenter(centre);
    r.moveLeft(std::max(screen.left(), std::min(r.left(), screen.right() + 1 - r.width())));
    r.moveTop(std::max(screen.top(), std::min(r.top(), screen.bottom() + 1 - r.height())));
    return r;
}

// The box lies over the centre of the window that asked, centred on it as far
// as the screen allows, and wholly on the screen.
void ExpectCentredOver(const QRect& box, const QRect& asker)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(box.contains(asker.center())) << "box at " << Geo(box) << ", asker at " << Geo(asker);
    EXPECT_TRUE(screen.contains(box)) << "box at " << Geo(box) << ", screen " << Geo(screen);
    const QRect wanted = CentredOnScreen(box.size(), asker.center(), screen);
    EXPECT_LE((box.topLeft() - wanted.topLeft()).manhattanLength(), 2)
        << "box at " << Geo(box) << ", centred it would be at " << Geo(wanted);
}

struct Kind
{
    const char* name;
    Opener open;
};

const Kind kKinds[] = {
    {"message box", MessageBoxWith(1)},
    {"question", MessageBoxWith(3)},
    {"timeout box", [](QWidget* p, const auto& seen) { OpenTimeoutBox(p, seen); }},
    {"ban question",
     [](QWidget* p, const auto& seen)
     { OpenModal(seen, [&] { BanUserWidget::ShowBanDialog(100004, "viewer four", p); }); }},
    {"kick question",
     [](QWidget* p, const auto& seen)
     { OpenModal(seen, [&] { KickUserWidget::ShowKickDialog(100004, "viewer four", p); }); }},
    {"follower notify question",
     [](QWidget* p, const auto& seen) { OpenModal(seen, [&] { NotifyWidget::ShowNotifyDialog(p); }); }},
    {"go-live dialog",
     [](QWidget* p, const auto& seen) { OpenModal(seen, [&] { ShowCoverPhotoDialog(p); }); }},
    {"settings dialog",
     [](QWidget* p, const auto& seen)
     { OpenModal(seen, [&] { ShowSettingDialog(p, TextNS::trans("Settings")); }); }},
};

TEST_F(BoxPlacement, EveryKindOpensCentredOverTheWindowThatAsked)
{
    const struct
    {
        const char* asker;
        QRect dialogPlace;  // empty: the dialog stays hidden
        bool fromDialog;    // the widget in the dialog asks, else nothing does
        bool overMain;      // the box belongs over the main window
    } cases[] = {
        {"a dialog away from the corner", {820, 560, 600, 420}, true, false},
        // Centred there the box would cross the screen's right and bottom edges.
        {"a dialog at the screen's corner", {1120, 940, 560, 320}, true, false},
        {"nothing", {}, false, true},
        {"a hidden dialog", {}, true, true},
    };
    for (const auto& c : cases)
    {
        if (c.dialogPlace.isEmpty())
            m_dialog.hide();
        else
            ShowAt(&m_dialog, c.dialogPlace);
        const QRect host = c.overMain ? kMainPlace : c.dialogPlace;
        for (const Kind& kind : kKinds)
        {
            SCOPED_TRACE(std::string(kind.name) + " asked by " + c.asker);
            QRect frame;
            kind.open(c.fromDialog ? m_asker : nullptr,
                      [&](QWidget* box) { frame = FrameOnceOver(box, host.center()); });
            ExpectCentredOver(frame, host);
        }
    }
}

// $DISPLAY cleared for the scope, as a program started with -display may have
// it: naming no server, or another one than Qt's.
class NoDisplayVariable
{
public:
    NoDisplayVariable() : m_saved(qgetenv("DISPLAY")) { qunsetenv("DISPLAY"); }
    ~NoDisplayVariable() { qputenv("DISPLAY", m_saved); }

private:
    QByteArray m_saved;
};

// The dialog that asks was just moved by the window manager: each box opens
// over where the dialog now is, not where Qt last heard it was, also when
// $DISPLAY does not lead to Qt's server.
TEST_F(BoxPlacement, EveryKindFollowsAMoveTheWindowManagerMade)
{
    ShowAt(&m_dialog, {200, 150, 600, 420});
    const QPoint places[] = {{880, 620}, {240, 130}};
    int next = 0;
    for (const bool displayVariable : {true, false})
    {
        std::optional<NoDisplayVariable> cleared;
        if (!displayVariable)
            cleared.emplace();
        for (const Kind& kind : kKinds)
        {
            SCOPED_TRACE(std::string(kind.name) + (displayVariable ? "" : ", $DISPLAY unset"));
            const QPoint to = places[next++ % 2];
            ASSERT_NO_FATAL_FAILURE(MoveBehindQtsBack(&m_dialog, to));
            const QRect host(to, m_dialog.size());
            QRect frame;
            kind.open(m_asker, [&](QWidget* box) { frame = FrameOnceOver(box, host.center()); });
            ExpectCentredOver(frame, host);
        }
    }
}

// The go-live dialog, moved away from where it opened, refuses an empty title
// with a box over itself.
TEST_F(BoxPlacement, TitleRefusalOfTheGoLiveDialogOpensOverThatDialog)
{
    auto* home = new QWidget(&m_main);
    m_main.setCentralWidget(home);
    const QPoint place(900, 380);
    QRect dialogFrame;
    QRect boxFrame;
    QString boxText;
    testsupport::AnswerNextModal(
        [&](QWidget* dialog)
        {
            ShowAt(dialog, QRect(place, dialog->size()));
            dialogFrame = ServerFrame(dialog);
            dialog->findChild<QLineEdit*>("titleEdit")->clear();
            testsupport::AnswerNextModal(
                [&](QWidget* box)
                {
                    boxText = box->findChild<QLabel*>("msgLabel")->text();
                    boxFrame = FrameOnceOver(box, dialogFrame.center());
                    QImage shot =
                        QGuiApplication::primaryScreen()
                            ->grabWindow(0, 0, 0, dialogFrame.right() + 40, dialogFrame.bottom() + 40)
                            .toImage();
                    EXPECT_TRUE(
                        shot.save(testsupport::ScreensFolder() + "/message_box_over_go_live_dialog.png"));
                    testsupport::ClickChild(box, "okButton");
                });
            testsupport::ClickChild(dialog, "okButton");
            testsupport::ClickChild(dialog, "closeButton");
        });
    EXPECT_EQ(ShowCoverPhotoDialog(home), 0);
    EXPECT_EQ(boxText, TextNS::trans("Title cannot be empty!"));
    ExpectCentredOver(boxFrame, dialogFrame);
}
}  // namespace

int main(int argc, char** argv)
{
    testsupport::XvfbDisplay display;
    if (const int early = testsupport::BeginDisplayTestMain(argc, argv, display, true, true); early >= 0)
        return early;
    testsupport::GuiApp();
    return RUN_ALL_TESTS();
}
