// The GUI-thread queue: tasks run on the owning thread from its Qt event loop,
// delayed ones from one timer; nested loops run queued work.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <memory>
#include <thread>
#include <vector>

#include "QtWait.h"
#include "TaskTestSupport.h"
#include "brannic/taskmanager/UIMessageThreadPump.h"

using namespace tasktest;
using ORLUTIL::CUIMessageThreadPump;

namespace
{
struct UIPumpTest : ::testing::Test
{
    // The fake clock only moves on Advance, so delayed tasks fall due only when the test says,
    // whatever real time passes.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Built on the test thread, which becomes the pump's owner. A unique_ptr, so a test can
    // destroy it mid-run.
    std::unique_ptr<CUIMessageThreadPump> pump{new CUIMessageThreadPump(clock)};
    Recorder recorder;
};

TEST_F(UIPumpTest, DelayedTasksRunInDueOrderOnTheOwningThread)
{
    // Due at +300, +100 and +100: 2 and 3 share a due time and run in posting order, then 1,
    // giving {2, 3, 1}.
    pump->AddDelayTask(kHere, RecordTask(recorder, 1), 300);
    pump->AddDelayTask(kHere, RecordTask(recorder, 2), 100);
    pump->AddDelayTask(kHere, RecordTask(recorder, 3), 100);
    // 1000 ms is past all three due times, so a single advance makes all of them due.
    clock->Advance(1000);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 3; }));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{2, 3, 1}));
    for (uint32_t id : recorder.Threads()) EXPECT_EQ(id, ORLUTIL::TaskDetail::CurrentThreadId());
}

TEST_F(UIPumpTest, DelayedTaskWaitsForTheClockAndImmediatesDoNotWaitForIt)
{
    // Due 20 ms from now on the fake clock. Real time passing while the loop turns does not make
    // it due.
    pump->AddDelayTask(kHere, RecordTask(recorder, 9), 20);
    pump->PostTask(kHere, RecordTask(recorder, 1));
    pump->PostTask(kHere, RecordTask(recorder, 2));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 2; }));
    PumpFor(std::chrono::milliseconds(100));  // the timer fires and finds nothing due on the fake clock
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2}));
    // 21 ms is past the 20 ms delay, so the next timer check runs task 9.
    clock->Advance(21);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 3; }));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 9}));
}

TEST_F(UIPumpTest, CancelFindsAWaitingTaskOnceAndAStaleHandleNothing)
{
    auto cancelled = std::make_shared<TaskCounters>();
    void* handle = pump->AddDelayTask(kHere, new CountingTask(cancelled), 10);
    EXPECT_TRUE(pump->CancelDelayTask(handle));
    // The first cancel removed and released the task, so the second finds nothing and must not
    // release it again.
    EXPECT_FALSE(pump->CancelDelayTask(handle));
    EXPECT_EQ(cancelled->releases.load(), 1);

    // Delay 0 runs on the next pump, leaving `first` as a handle to a finished entry.
    void* first = pump->AddDelayTask(kHere, RecordTask(recorder, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 1; }));
    auto later = std::make_shared<TaskCounters>();
    void* second = pump->AddDelayTask(kHere, new CountingTask(later), 60000);
    // A stale handle must not match a newer waiting entry, so `second` stays untouched and
    // unreleased.
    EXPECT_FALSE(pump->CancelDelayTask(first));
    EXPECT_EQ(later->releases.load(), 0);
    EXPECT_TRUE(pump->CancelDelayTask(second));

    auto immediate = std::make_shared<TaskCounters>();
    void* entry = pump->PostTask(kHere, new CountingTask(immediate));
    // PostTask also returns a handle; CancelTask removes that entry once, and the second call
    // finds nothing.
    EXPECT_TRUE(pump->CancelTask(entry));
    EXPECT_FALSE(pump->CancelTask(entry));
    pump->PostTask(kHere, RecordTask(recorder, 2));  // the spare event of the cancelled entry takes this one
    // 120 s is past every delay, so the task behind `second` would run now if its cancel had not
    // removed it.
    clock->Advance(120000);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 2; }));
    // An extra spell of the loop gives any wrongly kept entry a chance to run before the checks.
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(cancelled->runs.load(), 0);
    EXPECT_EQ(immediate->runs.load(), 0);
}

TEST_F(UIPumpTest, NestedEventLoopRunsEarlierPostedAndDueDelayedTasks)
{
    // Points at the nested loop only while it runs, so the delayed task quits it only if it is
    // active.
    QEventLoop* nested = nullptr;
    pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(),
                                           [&]
                                           {
                                               recorder.Add(1);
                                               QEventLoop loop;  // what a modal dialog runs
                                               nested = &loop;
                                               // Like a modal dialog's loop, this loop must keep
                                               // running the pump's work: task 2 and the delayed
                                               // task 3 run inside it.
                                               loop.exec();
                                               nested = nullptr;
                                               recorder.Add(4);
                                           }));
    // Posted before the nested loop starts; it arms a delayed task that falls due
    // while the loop still runs.
    pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(),
                                           [&]
                                           {
                                               recorder.Add(2);
                                               pump->AddDelayTask(
                                                   kHere,
                                                   new CountingTask(std::make_shared<TaskCounters>(),
                                                                    [&]
                                                                    {
                                                                        recorder.Add(3);
                                                                        if (nested != nullptr)
                                                                            nested->quit();
                                                                    }),
                                                   5);
                                               // 10 ms is past the 5 ms delay, so task 3 falls due
                                               // while the nested loop is still running. It quits
                                               // that loop, and task 1 then records 4.
                                               clock->Advance(10);
                                           }));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 4; }));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3, 4}));
}

// Records a mark for every event it receives, beside the queue's tasks.
class MarkObject : public QObject
{
public:
    explicit MarkObject(Recorder& recorder) : m_recorder(recorder) {}
    bool event(QEvent* e) override
    {
        // Only User events are recorded; all others take the default path.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        m_recorder.Add(100);
        return true;
    }

private:
    Recorder& m_recorder;
};

TEST_F(UIPumpTest, PostsQueuedBeforeTheDrainRunTogetherAheadOfLaterEvents)
{
    // One event wakes the queue for the whole burst: an event posted to someone
    // else between two posts does not get between their tasks.
    MarkObject mark(recorder);
    pump->PostTask(kHere, RecordTask(recorder, 1));
    QCoreApplication::postEvent(&mark, new QEvent(QEvent::User));
    pump->PostTask(kHere, RecordTask(recorder, 2));
    pump->PostTask(kHere, RecordTask(recorder, 3));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 4; }));
    // The mark was posted between tasks 1 and 2, yet it comes after 3: the single wake event
    // drains the whole burst.
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3, 100}));
}

TEST_F(UIPumpTest, TaskPostedByARunningTaskWaitsForTheNextWakeAndOtherEventsGetIn)
{
    // A task that posts itself again does not keep the loop from everything else.
    MarkObject mark(recorder);
    int left = 3;
    // Each run records `left` and posts the next run. That post lands behind the mark event
    // already queued, so the order is {3, 100, 2, 1}.
    std::function<void()> again = [&]
    {
        recorder.Add(left);
        if (--left > 0)
            pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(), again));
    };
    pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(), again));
    QCoreApplication::postEvent(&mark, new QEvent(QEvent::User));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 4; }));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{3, 100, 2, 1}));
}

TEST_F(UIPumpTest, DrainPastItsBudgetLetsOtherEventsInAndKeepsTheBatchOrder)
{
    // Tasks of 3 ms each: a drain stops once it has run for its budget, the
    // loop's other events get in, and the rest of the batch still runs before
    // a task posted while the batch ran.
    static_assert(CUIMessageThreadPump::kDrainBudgetMs > 3 && CUIMessageThreadPump::kDrainBudgetMs <= 6,
                  "two tasks use up the budget");
    MarkObject mark(recorder);
    for (int i = 1; i <= 5; ++i)
        pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(),
                                               [this, i]
                                               {
                                                   recorder.Add(i);
                                                   clock->Advance(3);
                                                   if (i == 1)
                                                       pump->PostTask(kHere, RecordTask(recorder, 9));
                                               }));
    QCoreApplication::postEvent(&mark, new QEvent(QEvent::User));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 7; }));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 100, 3, 4, 5, 9}));
}

TEST_F(UIPumpTest, NestedLoopInTheMiddleOfABatchRunsTheRestOfItInOrder)
{
    // The first task of a batch runs a modal loop: the entries behind it in the
    // same batch, and one posted inside the loop, run there in posting order.
    QEventLoop* nested = nullptr;
    pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(),
                                           [&]
                                           {
                                               recorder.Add(1);
                                               QEventLoop loop;
                                               nested = &loop;
                                               // Posted from inside task 1, so it queues behind 2
                                               // and 3, which were already in the batch.
                                               pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(),
                                                                                      [&]
                                                                                      {
                                                                                          recorder.Add(4);
                                                                                          nested->quit();
                                                                                      }));
                                               // The nested loop runs the rest of the batch (2 and
                                               // 3), then task 4, which quits the loop; task 1 then
                                               // records 5.
                                               loop.exec();
                                               nested = nullptr;
                                               recorder.Add(5);
                                           }));
    pump->PostTask(kHere, RecordTask(recorder, 2));
    pump->PostTask(kHere, RecordTask(recorder, 3));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 5; }));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3, 4, 5}));
    // Nothing of the batch is left behind or run twice.
    pump->PostTask(kHere, RecordTask(recorder, 6));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 6; }));
    // Extra pumping after 6 would expose any batch entry that was kept and run a second time.
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(UIPumpTest, TaskThatEndsTheQueueStopsTheDrain)
{
    // The owner may drop the queue from inside one of its tasks (a shutdown
    // path): the drain must not touch it afterwards, and the rest is released.
    auto rest = std::make_shared<TaskCounters>();
    pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(),
                                           [&]
                                           {
                                               recorder.Add(1);
                                               // Destroys the pump while its drain is still on the
                                               // stack. The queued task behind it must be released
                                               // unrun by the destructor.
                                               pump.reset();
                                           }));
    pump->PostTask(kHere, new CountingTask(rest));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 1; }));
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(rest->runs.load(), 0);
    EXPECT_EQ(rest->releases.load(), 1);
}

TEST_F(UIPumpTest, PostsFromOtherThreadsRunOnTheOwnerInPerThreadOrder)
{
    const int kThreads = 4, kEach = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back(
            [&, t]
            {
                // Values are t * 500 + i, so division and modulus recover the poster and its
                // order.
                for (int i = 0; i < kEach; ++i) pump->PostTask(kHere, RecordTask(recorder, t * kEach + i));
                // A delayed post from another thread arms the owner's timer.
                pump->AddDelayTask(kHere, RecordTask(recorder, -1), 1);
            });
    for (auto& p : posters) p.join();
    // 5 ms is past each 1 ms delay, so all four delayed tasks are due.
    clock->Advance(5);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == kThreads * (kEach + 1); }));
    std::vector<int> last(kThreads, -1);
    for (int v : recorder.Values())
    {
        if (v < 0)
            continue;
        EXPECT_GT(v % kEach, last[v / kEach]);
        last[v / kEach] = v % kEach;
    }
    // Every task, including those posted from other threads, ran on the pump's owning thread.
    for (uint32_t id : recorder.Threads()) ASSERT_EQ(id, pump->GetThreadId());
}

TEST_F(UIPumpTest, DestructionReleasesEverythingUnrun)
{
    auto counters = std::make_shared<TaskCounters>();
    pump->PostTask(kHere, new CountingTask(counters));
    // Even delay 0 does not run, because the loop never turns before the pump is destroyed.
    pump->AddDelayTask(kHere, new CountingTask(counters), 0);
    pump->AddDelayTask(kHere, new CountingTask(counters), 60000);
    pump->Quit();
    pump.reset();
    // Turning the loop after destruction shows that no leftover event runs a freed task.
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(counters->runs.load(), 0);
    EXPECT_EQ(counters->releases.load(), 3);
}

TEST_F(UIPumpTest, NothingRunsOnceTheQuitTaskRan)
{
    pump->PostTask(kHere, RecordTask(recorder, 1));
    // Task 1 was posted before Quit and still runs. The later posts are held unrun until reset
    // releases both.
    pump->Quit();
    auto late = std::make_shared<TaskCounters>();
    pump->PostTask(kHere, new CountingTask(late));
    pump->AddDelayTask(kHere, new CountingTask(late), 0);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.Values(), std::vector<int>{1});
    EXPECT_EQ(late->runs.load(), 0);
    pump.reset();
    EXPECT_EQ(late->releases.load(), 2);
}

TEST(UIPumpRealClock, DelayedTaskNeverRunsEarlyAndEarlierDelayRunsFirst)
{
    // The real steady clock, so this test checks actual elapsed time rather than fake time.
    CUIMessageThreadPump pump(ORLUTIL::TaskDetail::SteadyClock());
    Recorder recorder;
    std::chrono::steady_clock::duration elapsed{};
    const auto start = std::chrono::steady_clock::now();
    pump.AddDelayTask(kHere, RecordTask(recorder, 1), 100);
    pump.AddDelayTask(kHere,
                      new CountingTask(std::make_shared<TaskCounters>(),
                                       [&]
                                       {
                                           elapsed = std::chrono::steady_clock::now() - start;
                                           recorder.Add(2);
                                       }),
                      50);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 2; }));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{2, 1}));
    // Measured from before the post: the 50 ms task never runs before its delay has really passed.
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
}
}  // namespace
