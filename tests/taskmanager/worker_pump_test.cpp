// The worker-thread queue: order of immediate and delayed tasks, cancelling,
// quitting, and a thread that cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "brannic/taskmanager/ThreadMessagePump.h"

using namespace tasktest;
using ORLUTIL::CThreadMessagePump;

namespace
{
struct WorkerPumpTest : ::testing::Test
{
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<CThreadMessagePump> pump{new CThreadMessagePump(clock)};
    Recorder recorder;

    void SetUp() override { ASSERT_TRUE(pump->Init()); }

    // Runs `body` on the worker and waits until it is running there, so what the
    // test queues next is queued behind it.
    void Block(Gate& gate)
    {
        pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(), [&gate] { gate.Pass(); }));
        gate.WaitEntered();
    }
};

TEST_F(WorkerPumpTest, DelayedTasksRunInDueOrderEqualDueTimesInPostingOrder)
{
    struct Case
    {
        std::vector<int> delays;
        std::vector<int> expected;  // 1-based posting positions
    };
    const Case cases[] = {
        {{300, 100, 100}, {2, 3, 1}},
        {{0, -5, 10}, {2, 1, 3}},  // all due: ordered by due time
        {{50, 50, 50, 10}, {4, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        Recorder run;
        Gate gate;
        Block(gate);
        for (size_t i = 0; i < c.delays.size(); ++i)
            pump->AddDelayTask(kHere, RecordTask(run, static_cast<int>(i + 1)), c.delays[i]);
        clock->Advance(1000);
        gate.Open();
        ASSERT_TRUE(run.WaitFor(c.expected.size()));
        EXPECT_EQ(run.Values(), c.expected);
    }
}

TEST_F(WorkerPumpTest, DelayedTaskWaitsForTheClock)
{
    pump->AddDelayTask(kHere, RecordTask(recorder, 1), 100);
    pump->PostTask(kHere, RecordTask(recorder, 0));
    ASSERT_TRUE(recorder.WaitFor(1));
    clock->Advance(100);  // one short: a whole-millisecond clock never runs it early
    pump->PostTask(kHere, RecordTask(recorder, 2));
    ASSERT_TRUE(recorder.WaitFor(2));
    // A negative check: the delayed task must not run before its time; only a
    // fixed wait can show that it does not.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.Values(), (std::vector<int>{0, 2}));
    clock->Advance(1);  // the worker looks again when its timed wait ends
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{0, 2, 1}));
}

TEST_F(WorkerPumpTest, ImmediateTasksRunBeforeDueDelayedOnes)
{
    Gate gate;
    Block(gate);
    pump->AddDelayTask(kHere, RecordTask(recorder, 3), 10);
    pump->PostTask(kHere, RecordTask(recorder, 1));
    pump->PostTask(kHere, RecordTask(recorder, 2));
    clock->Advance(100);
    gate.Open();
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3}));
}

TEST_F(WorkerPumpTest, TaskPostingToItsOwnQueueRunsBeforeDueDelayedTasks)
{
    Gate gate;
    Block(gate);
    pump->AddDelayTask(kHere, RecordTask(recorder, 3), 0);
    pump->PostTask(kHere, new CountingTask(std::make_shared<TaskCounters>(),
                                           [this]
                                           {
                                               recorder.Add(1);
                                               pump->PostTask(kHere, RecordTask(recorder, 2));
                                           }));
    gate.Open();
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3}));
}

TEST_F(WorkerPumpTest, CancelFindsAWaitingTaskOnce)
{
    auto delayed = std::make_shared<TaskCounters>();
    void* handle = pump->AddDelayTask(kHere, new CountingTask(delayed), 60000);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(pump->CancelDelayTask(handle));
    EXPECT_FALSE(pump->CancelDelayTask(handle));
    EXPECT_FALSE(pump->CancelDelayTask(nullptr));
    EXPECT_EQ(delayed->releases.load(), 1);

    Gate gate;
    Block(gate);
    auto immediate = std::make_shared<TaskCounters>();
    void* entry = pump->PostTask(kHere, new CountingTask(immediate));
    EXPECT_TRUE(pump->CancelTask(entry));
    EXPECT_FALSE(pump->CancelTask(entry));
    gate.Open();
    pump->PostTask(kHere, RecordTask(recorder, 1));
    ASSERT_TRUE(recorder.WaitFor(1));
    clock->Advance(120000);
    pump->PostTask(kHere, RecordTask(recorder, 2));
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(delayed->runs.load(), 0);
    EXPECT_EQ(immediate->runs.load(), 0);
    EXPECT_EQ(immediate->releases.load(), 1);
}

TEST_F(WorkerPumpTest, StaleHandleCannotCancelALaterTask)
{
    // The freed entry of the first task is the likeliest memory for the next
    // entry; its handle must still find nothing.
    void* first = pump->AddDelayTask(kHere, RecordTask(recorder, 1), 0);
    ASSERT_TRUE(recorder.WaitFor(1));
    auto later = std::make_shared<TaskCounters>();
    void* second = pump->AddDelayTask(kHere, new CountingTask(later), 60000);
    EXPECT_NE(first, second);
    EXPECT_FALSE(pump->CancelDelayTask(first));
    EXPECT_EQ(later->releases.load(), 0);
    EXPECT_TRUE(pump->CancelDelayTask(second));
}

TEST_F(WorkerPumpTest, QuitRunsWhatWasQueuedAndReleasesTheRestUnrun)
{
    auto delayed = std::make_shared<TaskCounters>();
    auto afterQuit = std::make_shared<TaskCounters>();
    Gate gate;
    Block(gate);
    pump->PostTask(kHere, RecordTask(recorder, 1));
    pump->PostTask(kHere, RecordTask(recorder, 2));
    pump->AddDelayTask(kHere, new CountingTask(delayed), 60000);
    std::thread opener(
        [&]
        {
            // Opens the gate most likely while Quit already waits; the outcome is
            // the same either way (A and B run before the quit task), so this
            // wait only makes the case harder, it does not order anything.
            std::this_thread::sleep_for(20ms);
            gate.Open();
        });
    pump->Quit();  // waits for the worker, so A and B have run when it returns
    opener.join();
    EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(pump->GetThreadId(), 0u);

    pump->PostTask(kHere, new CountingTask(afterQuit));
    pump->Quit();  // a second Quit returns at once
    EXPECT_EQ(delayed->releases.load(), 0);
    pump.reset();
    EXPECT_EQ(delayed->runs.load(), 0);
    EXPECT_EQ(delayed->releases.load(), 1);
    EXPECT_EQ(afterQuit->runs.load(), 0);
    EXPECT_EQ(afterQuit->releases.load(), 1);
}

TEST_F(WorkerPumpTest, EveryPostRunsOnceInPerThreadOrderOnTheWorker)
{
    const int kThreads = 4, kEach = 5000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kEach; ++i) pump->PostTask(kHere, RecordTask(recorder, t * kEach + i));
            });
    for (auto& p : posters) p.join();
    ASSERT_TRUE(recorder.WaitFor(kThreads * kEach));
    std::vector<int> last(kThreads, -1);
    for (int v : recorder.Values())
    {
        EXPECT_GT(v % kEach, last[v / kEach]);
        last[v / kEach] = v % kEach;
    }
    for (uint32_t id : recorder.Threads()) ASSERT_EQ(id, pump->GetThreadId());
}

TEST(WorkerPumpRealClock, DelayedTaskNeverRunsEarly)
{
    CThreadMessagePump pump(ORLUTIL::TaskDetail::SteadyClock());
    ASSERT_TRUE(pump.Init());
    std::atomic<bool> ran{false};
    std::chrono::steady_clock::duration elapsed{};
    const auto start = std::chrono::steady_clock::now();
    pump.AddDelayTask(kHere,
                      new CountingTask(std::make_shared<TaskCounters>(),
                                       [&]
                                       {
                                           elapsed = std::chrono::steady_clock::now() - start;
                                           ran = true;
                                       }),
                      50);
    ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
    EXPECT_GE(elapsed, 50ms);
}

bool FailToLaunch(std::thread&, std::function<void()>)
{
    return false;
}

TEST(WorkerPumpNoThread, QueueWithoutThreadKeepsTasksAndReleasesThem)
{
    ORLUTIL::TaskDetail::SetPumpThreadLauncher(&FailToLaunch);
    auto counters = std::make_shared<TaskCounters>();
    {
        CThreadMessagePump pump;
        EXPECT_FALSE(pump.Init());
        ORLUTIL::TaskDetail::SetPumpThreadLauncher(nullptr);
        EXPECT_EQ(pump.GetThreadId(), 0u);
        pump.PostTask(kHere, new CountingTask(counters));
        pump.AddDelayTask(kHere, new CountingTask(counters), 0);
        pump.Quit();  // nothing to wait for
        // A negative check: with no thread nothing may run or be released; a
        // fixed wait gives a wrong run the chance to show.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(counters->releases.load(), 0);
    }
    EXPECT_EQ(counters->runs.load(), 0);
    EXPECT_EQ(counters->releases.load(), 2);
}

TEST(MethodCall, EmptyFunctionRunsNothingAndIsReleased)
{
    // Calling an empty boost::function throws; the task must check first.
    ORLUTIL::ITask* task = new ORLUTIL::TaskNS::CMethodCall(boost::function<void()>());
    EXPECT_NO_THROW(task->Run());
    task->Release();

    // Release frees the task and with it what its function holds.
    int calls = 0;
    auto held = std::make_shared<int>(0);
    ORLUTIL::ITask* counted = new ORLUTIL::TaskNS::CMethodCall([&calls, held] { ++calls; });
    EXPECT_EQ(held.use_count(), 2);
    counted->Run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(held.use_count(), 2);
    counted->Release();
    EXPECT_EQ(held.use_count(), 1);
}
}  // namespace
