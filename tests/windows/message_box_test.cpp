// The modal message box and the self-closing timeout box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <thread>
#include <vector>

#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/res/UiText.h"
#include "support/WindowTestKit.h"

namespace
{
using testsupport::PumpUntil;

// Holds a snapshot of a box's state; the tests fill it inside the modal handler, because the box
// no longer exists once the blocking call has returned.
struct Seen
{
    bool okVisible = false;
    bool cancelVisible = false;
    bool closeVisible = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};

// Looks up each child by object name and uses the result without a null check, so the box must
// hold all five named children or the test crashes.
Seen Look(QWidget* box)
{
    Seen s;
    s.okVisible = box->findChild<QPushButton*>("okButton")->isVisible();
    s.cancelVisible = box->findChild<QPushButton*>("cancelButton")->isVisible();
    s.closeVisible = box->findChild<QPushButton*>("closeButton")->isVisible();
    s.title = box->findChild<QLabel*>("title")->text();
    s.text = box->findChild<QLabel*>("msgLabel")->text();
    s.format = box->findChild<QLabel*>("msgLabel")->textFormat();
    return s;
}

// The open timeout boxes (top-level dialogs holding a timeout content).
std::vector<QPointer<CommonDialog>> TimeoutBoxes()
{
    // QPointer entries become null when their dialog is deleted, so callers can wait for a box to
    // destroy itself.
    std::vector<QPointer<CommonDialog>> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CommonDialog*>(w))
            if (d->findChild<TimeoutMessageBoxWidget*>() != nullptr)
                out.emplace_back(d);
    return out;
}

// Opens one timeout box with an empty title and returns the visible box showing the waiting text,
// or null if none matches; ShowTimeoutMessageBox must return 0 at once without blocking, and
// exactly one more timeout box must exist afterwards.
QPointer<CommonDialog> OpenTimeoutBox(std::function<void()> onTimeout, int timeoutMs)
{
    const auto before = TimeoutBoxes().size();
    EXPECT_EQ(ShowTimeoutMessageBox(nullptr, "", "connecting...", "timeout, please try later", std::move(onTimeout),
                                    timeoutMs, 3),
              0);
    const auto boxes = TimeoutBoxes();
    EXPECT_EQ(boxes.size(), before + 1);
    for (const auto& b : boxes)
        if (b->isVisible() && b->findChild<QLabel*>("msgLabel")->text() == "connecting...")
            return b;
    return nullptr;
}

void RaiseClose()
{
    // The close notification is raised from another thread, so every test that uses this helper
    // also covers the hand-off to the GUI thread.
    testsupport::RaiseOnOtherThread([] { N::MessageBoxCloseNotifyManager().Notify(); });
}
}  // namespace

TEST(MessageBoxTest, ButtonSetAndAnswers)
{
    testsupport::GuiApp();
    // Button value 1 shows only OK, 2 only Cancel, 3 both and 0 neither; a null press means
    // Escape. The close button is always shown, and closing, Cancel and Escape all answer 0.
    const struct
    {
        int buttons;
        bool ok, cancel;
        const char* press;  // a button's object name, or nullptr for Escape
        int result;
    } cases[] = {
        {1, true, false, "okButton", 1},   {2, false, true, "cancelButton", 0}, {3, true, true, "okButton", 1},
        {3, true, true, "cancelButton", 0}, {0, false, false, "closeButton", 0}, {0, false, false, nullptr, 0},
        {3, true, true, nullptr, 0},
    };
    for (const auto& c : cases)
    {
        Seen seen;
        // ShowMessageBox blocks in its own event loop, so the answer must be queued before the
        // call; the handler then runs inside that loop once the box is up.
        testsupport::AnswerNextModal(
            [&](QWidget* box)
            {
                seen = Look(box);
                if (c.press != nullptr)
                    EXPECT_TRUE(testsupport::ClickChild(box, c.press));
                else
                    testsupport::PressKey(box, Qt::Key_Escape);
            });
        const int result = ShowMessageBox(nullptr, "Question", "Proceed?", c.buttons);
        EXPECT_EQ(result, c.result) << "buttons " << c.buttons << " press " << (c.press ? c.press : "Escape");
        EXPECT_EQ(seen.okVisible, c.ok) << "buttons " << c.buttons;
        EXPECT_EQ(seen.cancelVisible, c.cancel) << "buttons " << c.buttons;
        EXPECT_TRUE(seen.closeVisible);
        EXPECT_EQ(seen.title, "Question");
    }
}

TEST(MessageBoxTest, EmptyTitleBecomesTheProgramNameAndTextStaysPlain)
{
    testsupport::GuiApp();
    Seen seen;
    testsupport::AnswerNextModal(
        [&](QWidget* box)
        {
            seen = Look(box);
            // Something must close the box, or ShowMessageBox would never return.
            testsupport::ClickChild(box, "okButton");
        });
    // A server string with markup shows as typed.
    ShowMessageBox(nullptr, "", "<b>user</b> & <i>co</i>", 1);
    EXPECT_EQ(seen.title, "Tolvane LIVE");
    EXPECT_EQ(seen.text, "<b>user</b> & <i>co</i>");
    EXPECT_EQ(seen.format, Qt::PlainText);
}

TEST(MessageBoxTest, ThaiScreenshot)
{
    testsupport::LoadStringTablesOnce();
    QImage shot;
    QString okText;
    testsupport::AnswerNextModal(
        [&](QWidget* box)
        {
            // Reading the OK text while the box is open shows that the loaded table replaced the
            // English key.
            okText = box->findChild<QPushButton*>("okButton")->text();
            shot = testsupport::SaveScreenshot(box, "message_box");
            testsupport::ClickChild(box, "cancelButton");
        });
    ShowMessageBox(nullptr, "", TextNS::trans("Stop streaming and leave the channel?"), 3);
    EXPECT_EQ(okText, QString::fromUtf8("ตกลง"));
    ASSERT_FALSE(shot.isNull());
    // Dark frame around a white body; the yellow OK button at the bottom right.
    EXPECT_EQ(QColor(shot.pixel(6, 20)), QColor(45, 43, 43));
    bool yellow = false;
    // Scans the right half of one fixed row near the bottom edge for the OK button's colour; a
    // single matching pixel is enough.
    for (int x = shot.width() / 2; x < shot.width() && !yellow; ++x)
        yellow = QColor(shot.pixel(x, shot.height() - 4 - 10 - 12)) == QColor(255, 211, 0);
    EXPECT_TRUE(yellow);
}

TEST(TimeoutMessageBoxTest, TimeoutRunsTheCallbackOnceAndShowsOk)
{
    testsupport::LoadStringTablesOnce();
    int calls = 0;
    // With a 30 ms timeout, the box must first show no buttons at all while it waits.
    QPointer<CommonDialog> box = OpenTimeoutBox([&] { ++calls; }, 30);
    ASSERT_TRUE(box);
    EXPECT_FALSE(Look(box).okVisible);
    EXPECT_FALSE(Look(box).cancelVisible);
    EXPECT_FALSE(Look(box).closeVisible);
    EXPECT_EQ(Look(box).title, "Tolvane LIVE");
    // PumpUntil keeps running the event loop until the timer has fired and the callback has run
    // once.
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    EXPECT_EQ(Look(box).text, "timeout, please try later");
    EXPECT_TRUE(Look(box).okVisible);
    box->resize(380, 150);
    testsupport::SaveScreenshot(box, "timeout_message_box");
    // Still open after the timeout; a close from the engine's thread removes it.
    EXPECT_TRUE(box->isVisible());
    RaiseClose();
    ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
    // The close notification must not run the callback a second time.
    EXPECT_EQ(calls, 1);
}

TEST(TimeoutMessageBoxTest, OkRemovesTheBoxAfterTheTimeout)
{
    testsupport::GuiApp();
    int calls = 0;
    QPointer<CommonDialog> box = OpenTimeoutBox([&] { ++calls; }, 10);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    // After the timeout, OK must delete the box, not just hide it.
    ASSERT_TRUE(testsupport::ClickChild(box, "okButton"));
    ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
}

TEST(TimeoutMessageBoxTest, CloseBeforeTheTimeoutMeansTheCallbackNeverRuns)
{
    testsupport::GuiApp();
    std::atomic<int> calls{0};
    QPointer<CommonDialog> box = OpenTimeoutBox([&] { ++calls; }, 1);
    // The timer is due, but the GUI thread has not run it when the close arrives
    // from another thread: the timeout must not run the callback afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // join makes sure Notify has returned before the event loop runs again, so the close is
    // already pending when the GUI thread sees the due timer.
    std::thread([] { N::MessageBoxCloseNotifyManager().Notify(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
    // Extra pumping gives a stale timer the chance to fire after the box is gone, which the count
    // of 0 must survive.
    testsupport::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 0);
}

TEST(TimeoutMessageBoxTest, OneCloseEndsEveryOpenBox)
{
    testsupport::GuiApp();
    int calls = 0;
    // With 60-second timeouts neither box times out during the test, so only the single
    // notification can close both.
    QPointer<CommonDialog> first = OpenTimeoutBox([&] { ++calls; }, 60000);
    QPointer<CommonDialog> second = OpenTimeoutBox([&] { ++calls; }, 60000);
    ASSERT_TRUE(first && second);
    RaiseClose();
    ASSERT_TRUE(PumpUntil([&] { return first.isNull() && second.isNull(); }));
    EXPECT_EQ(calls, 0);
    // Nothing is left subscribed: a later close is harmless.
    RaiseClose();
}

TEST(TimeoutMessageBoxTest, EscapeHidesButKeepsTheBoxUntilClose)
{
    testsupport::GuiApp();
    int calls = 0;
    QPointer<CommonDialog> box = OpenTimeoutBox([&] { ++calls; }, 40);
    // Escape only hides the box: its timer still fires and runs the callback, and only the close
    // notification deletes the box.
    testsupport::PressKey(box, Qt::Key_Escape);
    EXPECT_FALSE(box->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    ASSERT_FALSE(box.isNull());
    RaiseClose();
    ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
}

TEST(TimeoutMessageBoxTest, CancelOfTheContentIsIgnored)
{
    testsupport::GuiApp();
    // A null callback is accepted. Emitting cancel directly stands in for a click, because the
    // content's Cancel button is hidden in a timeout box.
    QPointer<CommonDialog> box = OpenTimeoutBox(nullptr, 60000);
    auto* content = box->findChild<TimeoutMessageBoxWidget*>();
    emit content->cancelButtonClicked();
    testsupport::PumpFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(box->isVisible());
    RaiseClose();
    ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
}
