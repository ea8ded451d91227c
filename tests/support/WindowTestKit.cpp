#include "support/WindowTestKit.h"

#include <gtest/gtest.h>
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
        static int argc = 1;
        static char name[] = "corvane_window_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        return a;
    }();
    static const bool registered = ResNS::RegisterResourcePack();
    EXPECT_TRUE(registered) << "resource pack missing: " << ResNS::ResourcePackPath().toStdString();
    return *app;
}

void LoadStringTablesOnce()
{
    GuiApp();
    static const bool loaded = ResNS::LoadStringTables();
    EXPECT_TRUE(loaded);
}

// Both are set for every test program (support/TestEnvironment.cpp).
QString SourceFolder() { return QString::fromLocal8Bit(std::getenv("CORVANE_SOURCE_DIR")); }
QString BinaryFolder() { return QString::fromLocal8Bit(std::getenv("CORVANE_BINARY_DIR")); }

QString ScreensFolder()
{
    const QString folder = BinaryFolder() + "/artifacts/screens";
    QDir().mkpath(folder);
    return folder;
}

QImage SaveScreenshot(QWidget* window, const QString& name)
{
    window->show();
    PumpFor(std::chrono::milliseconds(30));
    const QImage shot = window->grab().toImage();
    const QString path = ScreensFolder() + "/" + name + ".png";
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
    return shot;
}

void AnswerNextModal(std::function<void(QWidget*)> answer, std::chrono::milliseconds limit)
{
    GuiApp();
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, answer, deadline]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (modal != nullptr && modal->isVisible())
                         {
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
    if (child == nullptr || !child->isVisible())
        return false;
    const QPoint centre = child->rect().center();
    const QPoint global = child->mapToGlobal(centre);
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
    const bool finished = PumpUntil([&] { return done.load(); });
    t.join();
    EXPECT_TRUE(finished) << "the raise did not return in time";
}

void SendMouse(QWidget* window, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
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
    const Qt::MouseButton first = (buttons & Qt::LeftButton) ? Qt::LeftButton : Qt::MouseButton(int(buttons));
    SendMouse(window, QEvent::MouseButtonPress, from, first, buttons, modifiers);
    for (int i = 1; i <= steps; ++i)
    {
        const QPoint global = globalFrom + travel * i / steps;
        SendMouse(window, QEvent::MouseMove, window->mapFromGlobal(global), Qt::NoButton, buttons, modifiers);
    }
    const QPoint end = window->mapFromGlobal(globalFrom + travel);
    SendMouse(window, QEvent::MouseButtonRelease, end, first, Qt::NoButton, modifiers);
}

XvfbDisplay::~XvfbDisplay()
{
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

bool XvfbDisplay::Start(const char* screen)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t pid = ForkEndingWithParent();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    m_pid = pid;
    // Xvfb writes the display number and a new line once it accepts clients.
    std::string number;
    char c = 0;
    pollfd readable{fds[0], POLLIN, 0};
    while (::poll(&readable, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty())
        return false;
    m_display = ":" + number;
    return true;
}


bool XvfbDisplay::StartWindowManager()
{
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (FramelessNS::X11SelectionOwned(m_display.c_str(), "WM_S"))
            return true;
        if (::waitpid(m_wmPid, nullptr, WNOHANG) == m_wmPid)
        {
            m_wmPid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool StartPrivateDisplay(XvfbDisplay& display, bool windowManager)
{
    if (!display.Start())
    {
        fprintf(stderr, "Xvfb did not start\n");
        return false;
    }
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
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    ::signal(SIGPIPE, SIG_IGN);
    if (!StartPrivateDisplay(display, windowManager))
        return 1;
    if (pointQt)
        PointQtAtDisplay(display.Display());
    return -1;
}
}  // namespace testsupport
