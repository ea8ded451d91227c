/*
 * Provides shared tools for Qt window tests. There is one lazily created application, which reuses
 * an existing one and registers the resource pack. Clicks, keys and drags are sent as synthetic
 * events with sendEvent. Modal boxes are answered by a polling timer on the GUI thread. Tests can
 * run on a private Xvfb server whose display number is read from a -displayfd pipe, with up to
 * three start attempts, an optional openbox window manager, and environment variables that point
 * Qt at that display. BeginDisplayTestMain returns -1 to mean "go on", or an exit code.
 */
#include "support/WindowTestKit.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "src/GUI/src/base/FramelessSupport.h"
#include "src/GUI/src/res/ResourcePack.h"
#include "support/ChildOfTest.h"

namespace testsupport
{
QApplication& GuiApp()
{
    static QApplication* app = []
    {
        // The program's own application object, when a test or benchmark runs
        // the program's entry: a second one would take over the process's
        // event delivery and start a second display connection.
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
            return existing;
        // argc and argv are static because QApplication keeps references to them for its whole
        // life.
        static int argc = 1;
        static char name[] = "corvane_window_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        return a;
    }();
    // Registration runs only once, but the expectation is checked on every call, so each test that
    // uses GuiApp reports a missing pack.
    static const bool registered = ResNS::RegisterResourcePack();
    EXPECT_TRUE(registered) << "resource pack missing: " << ResNS::ResourcePackPath().toStdString();
    return *app;
}

void LoadStringTablesOnce()
{
    GuiApp();
    // The string tables are loaded once, after the application exists and the resource pack is
    // registered.
    static const bool loaded = ResNS::LoadStringTables();
    EXPECT_TRUE(loaded);
}

// Both are set for every test program (support/TestEnvironment.cpp).
QString SourceFolder() { return QString::fromLocal8Bit(std::getenv("CORVANE_SOURCE_DIR")); }
QString BinaryFolder() { return QString::fromLocal8Bit(std::getenv("CORVANE_BINARY_DIR")); }

QString ScreensFolder()
{
    const QString folder = BinaryFolder() + "/artifacts/screens";
    // mkpath creates any missing parent folders and succeeds if the folder already exists.
    QDir().mkpath(folder);
    return folder;
}

QImage SaveScreenshot(QWidget* window, const QString& name)
{
    window->show();
    // Pumping for 30 ms lets the layout and paint events from show() run before the grab.
    PumpFor(std::chrono::milliseconds(30));
    const QImage shot = window->grab().toImage();
    const QString path = ScreensFolder() + "/" + name + ".png";
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
    return shot;
}

void AnswerNextModal(std::function<void(QWidget*)> answer, std::chrono::milliseconds limit)
{
    GuiApp();
    // The timer has no parent and deletes itself with deleteLater in both ending branches. It
    // polls every 5 ms on the GUI thread, so the answer runs inside the modal's own event loop.
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, answer, deadline]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (modal != nullptr && modal->isVisible())
                         {
                             // The timer stops before the answer runs, so a modal opened by the
                             // answer is not caught by this same timer.
                             timer->stop();
                             timer->deleteLater();
                             answer(modal);
                             return;
                         }
                         if (std::chrono::steady_clock::now() > deadline)
                         {
                             timer->stop();
                             timer->deleteLater();
                             ADD_FAILURE() << "no modal box appeared in time";
                             // After a timeout, visible modals are closed so that any blocking
                             // exec call returns and the test does not hang.
                             for (QWidget* w : QApplication::topLevelWidgets())
                                 if (w->isModal() && w->isVisible())
                                     w->close();
                         }
                     });
    timer->start(5);
}

BoxAnswer::BoxAnswer(const char* button, std::chrono::milliseconds limit)
{
    auto seen = m_seen;
    auto text = m_text;
    // The button name is copied because the click happens later, after the constructor has
    // returned.
    const std::string name = button;
    AnswerNextModal(
        [seen, text, name](QWidget* box)
        {
            if (auto* label = box->findChild<QLabel*>("msgLabel"))
                *text = label->text();
            *seen = true;
            ClickChild(box, name.c_str());
        },
        limit);
}

bool ClickChild(QWidget* root, const char* objectName)
{
    auto* child = root->findChild<QWidget*>(QString::fromLatin1(objectName));
    // If the child is missing or hidden, no event is sent.
    if (child == nullptr || !child->isVisible())
        return false;
    const QPoint centre = child->rect().center();
    const QPoint global = child->mapToGlobal(centre);
    // The press holds the left button and the release holds none. Both happen at the child's
    // centre, like a real click.
    QMouseEvent press(QEvent::MouseButtonPress, centre, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(child, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(child, &release);
    return true;
}

void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void RaiseOnOtherThread(const std::function<void()>& raise)
{
    std::atomic<bool> done{false};
    std::thread t(
        [&]
        {
            raise();
            done.store(true);
        });
    // The GUI loop keeps running while raise works, so anything raise queues to this thread gets
    // served. join runs even after a timeout, so it can still block.
    const bool finished = PumpUntil([&] { return done.load(); });
    t.join();
    EXPECT_TRUE(finished) << "the raise did not return in time";
}

void SendMouse(QWidget* window, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    // The deepest child under the point receives the event, with the point mapped into that
    // child's coordinates. If no child is there, the window itself receives it.
    QWidget* target = window->childAt(at);
    if (target == nullptr)
        target = window;
    const QPoint local = target->mapFrom(window, at);
    QMouseEvent event(type, local, at, window->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

void Drag(QWidget* window, QPoint from, QPoint to, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
          int steps)
{
    // The pointer's path on the screen is fixed now; where it lands in the window
    // depends on where the window is when each event is made.
    const QPoint globalFrom = window->mapToGlobal(from);
    const QPoint travel = to - from;
    // The left button wins if it is in the mask. Otherwise the whole mask is cast to a single
    // button, which is only meaningful when one button is given.
    const Qt::MouseButton first = (buttons & Qt::LeftButton) ? Qt::LeftButton : Qt::MouseButton(int(buttons));
    SendMouse(window, QEvent::MouseButtonPress, from, first, buttons, modifiers);
    for (int i = 1; i <= steps; ++i)
    {
        // For example, with from (10,10), to (50,30) and 4 steps, the travel is (40,20). The moves
        // go to globalFrom plus (10,5), (20,10), (30,15) and (40,20), so the last move reaches the
        // target.
        const QPoint global = globalFrom + travel * i / steps;
        // Each point is mapped back through the window's current position, so a window that moves
        // during the drag still gets the right local coordinates.
        SendMouse(window, QEvent::MouseMove, window->mapFromGlobal(global), Qt::NoButton, buttons, modifiers);
    }
    const QPoint end = window->mapFromGlobal(globalFrom + travel);
    SendMouse(window, QEvent::MouseButtonRelease, end, first, Qt::NoButton, modifiers);
}

XvfbDisplay::~XvfbDisplay()
{
    // The window manager is stopped before the server because it is a client of that server.
    if (m_wmPid > 0)
    {
        ::kill(m_wmPid, SIGTERM);
        ::waitpid(m_wmPid, nullptr, 0);
    }
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

namespace {
constexpr int kServerTries = 3;

std::string ReadWholeFile(int fd)
{
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    // The file is read from its start because the server's writes to stderr have moved the shared
    // offset.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

void StopChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    // waitpid is retried on EINTR so the killed child is always reaped.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}
}  // namespace

bool XvfbDisplay::Start(const char* screen, std::chrono::milliseconds tryBound)
{
    std::string messages;
    // Failed attempts add their output to messages, which is printed only when all three attempts
    // fail.
    for (int attempt = 1; attempt <= kServerTries; ++attempt)
    {
        if (__StartOnce(screen, tryBound, messages))
            return true;
    }
    fprintf(stderr, "Xvfb did not start in %d tries; it said:\n%s\n", kServerTries, messages.c_str());
    return false;
}

bool XvfbDisplay::__StartOnce(const char* screen, std::chrono::milliseconds tryBound, std::string& messages)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of other programs. The child then duplicates the write end
    // without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The server's messages go to an unnamed file: read when it fails, never
    // able to block a server nobody reads.
    char logName[] = "/tmp/corvane-xvfb-XXXXXX";
    // Unlinking right away means the file disappears once its last descriptor closes.
    const int log = ::mkostemp(logName, O_CLOEXEC);
    if (log >= 0)
        ::unlink(logName);
    const pid_t pid = ForkEndingWithParent();
    if (pid < 0)
    {
        ::close(fds[0]);
        ::close(fds[1]);
        if (log >= 0)
            ::close(log);
        return false;
    }
    if (pid == 0)
    {
        // The display number's end of the pipe stays open across exec.
        const int out = ::dup(fds[1]);
        if (log >= 0)
            ::dup2(log, STDERR_FILENO);
        const std::string fd = std::to_string(out);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number and a new line once it accepts clients.
    std::string number;
    bool complete = false;
    bool exited = false;
    bool reaped = false;
    const auto deadline = std::chrono::steady_clock::now() + tryBound;
    while (!complete && !exited && std::chrono::steady_clock::now() < deadline)
    {
        pollfd readable{fds[0], POLLIN, 0};
        // The 200 ms timeout ensures the deadline and the server's exit are checked even when no
        // bytes arrive.
        const int ready = ::poll(&readable, 1, 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 1)
        {
            char c = 0;
            const ssize_t n = ::read(fds[0], &c, 1);
            // For example, reading '9', '9' and then '\n' gives number "99", which becomes the
            // display ":99".
            if (n == 1 && c == '\n')
                complete = true;
            else if (n == 1)
                number += c;
            else if (n == 0 || errno != EINTR)
                exited = true;  // every writer is gone: the server ended or closed it
        }
        // Reaping with WNOHANG catches the server's death even when no end of file has been read
        // yet.
        if (!complete && ::waitpid(pid, nullptr, WNOHANG) == pid)
            exited = reaped = true;
    }
    ::close(fds[0]);
    // A newline with no digits before it counts as a failure.
    const bool started = complete && !number.empty();
    if (!started)
    {
        if (!reaped)
            StopChild(pid);
        messages += exited ? "[the server ended]\n" : "[no display number within the bound]\n";
    }
    if (log >= 0)
    {
        if (!started)
            messages += ReadWholeFile(log);
        ::close(log);
    }
    if (!started)
        return false;
    // The pid is stored only on success, so the destructor stops only a server that did start.
    m_pid = pid;
    m_display = ":" + number;
    return true;
}

bool XvfbDisplay::StartWindowManager()
{
    // This needs a started display and no window manager already running.
    if (m_display.empty() || m_wmPid > 0)
        return false;
    const pid_t pid = ForkEndingWithParent();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        ::setenv("DISPLAY", m_display.c_str(), 1);
        ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_wmPid = pid;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (FramelessNS::X11SelectionOwned(m_display.c_str(), "WM_S"))
            return true;
        // If openbox exits early, its pid is cleared so the destructor does not signal it.
        if (::waitpid(m_wmPid, nullptr, WNOHANG) == m_wmPid)
        {
            m_wmPid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout, m_wmPid stays set, so the destructor still stops that openbox.
    return false;
}

bool StartPrivateDisplay(XvfbDisplay& display, bool windowManager)
{
    if (!display.Start())
        return false;
    if (windowManager && !display.StartWindowManager())
    {
        fprintf(stderr, "openbox did not start on %s\n", display.Display().c_str());
        return false;
    }
    return true;
}

void PointQtAtDisplay(const std::string& display)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    // No GPU on the private X server.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
}

bool UsePrivateDisplay(XvfbDisplay& display, bool windowManager)
{
    if (!StartPrivateDisplay(display, windowManager))
        return false;
    PointQtAtDisplay(display.Display());
    return true;
}

int BeginDisplayTestMain(int& argc, char** argv, XvfbDisplay& display, bool pointQt, bool windowManager)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests needs no display, so it runs at once.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    ::signal(SIGPIPE, SIG_IGN);
    if (!StartPrivateDisplay(display, windowManager))
        return 1;
    if (pointQt)
        PointQtAtDisplay(display.Display());
    // -1 tells the caller to go on and run the tests. Any other return value is the exit code.
    return -1;
}
}  // namespace testsupport
