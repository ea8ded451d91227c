#pragma once
// The window test kit: one QApplication per test process with the resource pack
// registered, screenshots for people to look at, answers to modal boxes, events
// raised from another thread, and drags made of real mouse events.
//
// Tests run on the offscreen platform (QT_QPA_PLATFORM=offscreen, set by CTest);
// XvfbDisplay gives a test a real X server when it needs real windows.
//
//   testsupport::GuiApp();                                   // first thing in a test
//   testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "okButton"); });
//   int r = ShowMessageBox(nullptr, "", "text", 3);          // answered by the line above
//   testsupport::BoxAnswer box;                              // the next box: OK, its text in box.Text()
//   testsupport::SaveScreenshot(&window, "common_dialog");   // build/artifacts/screens/common_dialog.png
//   testsupport::RaiseOnOtherThread([] { N::MessageBoxCloseNotifyManager().Notify(); });
//   testsupport::Drag(&window, {10, 10}, {110, 60});         // press, moves, release
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/QtWait.h"

namespace testsupport
{
// The process's QApplication (the one the program made, or else one built on
// first use and never destroyed) with the resource pack registered. Fails the
// calling test when the pack is missing.
QApplication& GuiApp();

// Loads the pack's string tables into dictionary 0 (Thai over English) once.
void LoadStringTablesOnce();

// Counts the paint events of the widgets it is installed on as an event filter.
struct PaintCounter : QObject
{
    std::map<QObject*, int> paints;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

// The source and build folders (CORVANE_SOURCE_DIR / CORVANE_BINARY_DIR).
QString SourceFolder();
QString BinaryFolder();

// build/artifacts/screens, created on first use.
QString ScreensFolder();

// Shows the window, lets it lay out and paint, and writes
// build/artifacts/screens/<name>.png; returns the picture that was written.
QImage SaveScreenshot(QWidget* window, const QString& name);

// Runs `answer` on the next modal widget as soon as one is active (a message box
// running exec()); a modal still open after `limit` is rejected so the test never
// hangs, and the answer is then not run. Returns at once.
void AnswerNextModal(std::function<void(QWidget* modal)> answer,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Answers the next modal message box with the button of that object name
// ("okButton", "cancelButton", "closeButton") and keeps the box's text. Starts
// watching at once; `limit` as for AnswerNextModal. The answer may come after
// this object is gone: what it keeps is shared with the answer.
class BoxAnswer
{
public:
    explicit BoxAnswer(const char* button = "okButton",
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool Seen() const { return *m_seen; }
    QString Text() const { return *m_text; }

private:
    std::shared_ptr<bool> m_seen = std::make_shared<bool>(false);
    std::shared_ptr<QString> m_text = std::make_shared<QString>();
};

// Clicks the push button or label of that object name below `root` (a real
// left-button press and release at its centre). False when there is none.
bool ClickChild(QWidget* root, const char* objectName);

// Sends a key press and release to the widget.
void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Runs `raise` on a new thread and joins it while the GUI thread's loop keeps
// running (a handler that waits on the GUI thread cannot dead-lock the test).
void RaiseOnOtherThread(const std::function<void()>& raise);

// A drag of real mouse events through QApplication: press at `from` (window
// coordinates), `steps` moves along the line to `to`, release there. Each event
// goes to the child under the pointer and travels up like user input. The
// pointer's global path is fixed when the drag starts, so a window that follows
// it keeps the pointer on the same spot.
void Drag(QWidget* window, QPoint from, QPoint to, Qt::MouseButtons buttons = Qt::LeftButton,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier, int steps = 8);

// Sends one mouse event of `type` at window coordinates `at` to the child under it.
void SendMouse(QWidget* window, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A private Xvfb server for tests that need a real X display. Start() picks a
// free display number (Xvfb -displayfd) and waits until it accepts clients.
// A loaded machine can take tens of seconds to bring a server up: each try
// waits up to a minute while the server lives, a server that gave up is
// started again (it picks the next free display itself), and when no try
// came up the servers' own messages go to stderr.
class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // A try waits this long for a server that is still running; a cold two-core
    // CI run once needed more than 20 s.
    static constexpr std::chrono::seconds kStartBound{60};

    // `tryBound`: how long one try waits for its server (tests of the kit
    // itself give a short one).
    bool Start(const char* screen = "1600x1200x24", std::chrono::milliseconds tryBound = kStartBound);
    // Runs a window manager (openbox) on the server, as a desktop has one: it
    // activates and focuses new windows unless they ask not to be. Waits until
    // it manages the screen. Stopped with the server.
    bool StartWindowManager();
    // ":<n>", empty before Start succeeded.
    const std::string& Display() const { return m_display; }

private:
    // One server; false (and it stopped) when it did not come up; what it
    // printed is appended to `messages`.
    bool __StartOnce(const char* screen, std::chrono::milliseconds tryBound, std::string& messages);

    int m_pid = -1;
    int m_wmPid = -1;
    std::string m_display;
};

// Starts the server (and the window manager when asked); false, with a line
// on stderr, when either did not come up.
bool StartPrivateDisplay(XvfbDisplay& display, bool windowManager = false);

// Points Qt (and the browser engine, which gets no GPU there) at that X
// display; before the application object exists.
void PointQtAtDisplay(const std::string& display);

// Both: this process talks to its own X server from now on.
bool UsePrivateDisplay(XvfbDisplay& display, bool windowManager = false);

// The start of a test main on a private X server: gtest's flags read, SIGPIPE
// ignored (peers drop connections), the display started and, with `pointQt`,
// Qt pointed at it. -1 when main goes on, else main's exit code: a listing of
// the tests (CTest's discovery) starts nothing, and 1 when no display came up.
int BeginDisplayTestMain(int& argc, char** argv, XvfbDisplay& display, bool pointQt, bool windowManager = false);
}  // namespace testsupport
