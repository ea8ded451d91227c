// The registry of queues by name, with worker queues only (no Qt needed).
#include <gtest/gtest.h>

#include <memory>

#include "TaskTestSupport.h"
#include "brannic/taskmanager/MessagePumpManager.h"

using namespace tasktest;
using ORLUTIL::CMessagePumpManager;

namespace
{
TEST(Registry, SecondQueueOfATakenNameIsRefusedAndTheFirstStays)
{
    CMessagePumpManager registry;
    ASSERT_TRUE(registry.AddThreadPump("net"));
    // A queue's thread id can be read as soon as AddThreadPump returns. The unknown-name checks
    // below show that 0 means "no such queue", which is why a real queue must give a non-zero id.
    const uint32_t first = registry.GetThreadId("net");
    EXPECT_NE(first, 0u);
    // A taken name is refused, and the running queue under it is kept: its id is unchanged.
    EXPECT_FALSE(registry.AddThreadPump("net"));
    EXPECT_EQ(registry.GetThreadId("net"), first);

    Recorder recorder;
    ASSERT_NE(registry.PostTask("net", kHere, RecordTask(recorder, 1)), nullptr);
    ASSERT_TRUE(recorder.WaitFor(1));
    // The Recorder stores the kernel thread id of whatever ran the task, so equality shows the
    // post went to the first queue's thread.
    EXPECT_EQ(recorder.Threads()[0], first);
    registry.StopAll();
}

TEST(Registry, UnknownNameReleasesTheTaskUnrun)
{
    CMessagePumpManager registry;
    ASSERT_TRUE(registry.AddThreadPump("net"));
    auto counters = std::make_shared<TaskCounters>();
    // A post to an unknown name still takes ownership: the task is released at once, so over these
    // two posts releases reaches 2 and runs stays 0.
    EXPECT_EQ(registry.PostTask("nope", kHere, new CountingTask(counters)), nullptr);
    EXPECT_EQ(registry.AddDelayTask("nope", kHere, new CountingTask(counters), 0), nullptr);
    EXPECT_EQ(counters->releases.load(), 2);
    EXPECT_EQ(counters->runs.load(), 0);
    EXPECT_EQ(registry.GetThreadId("nope"), 0u);
    EXPECT_FALSE(registry.CancelDelayTask("nope", reinterpret_cast<void*>(1)));
    // Setting the priority of an unknown name must simply return without effect.
    registry.SetPriority("nope", 1);

    // A handle given by one queue means nothing to another.
    void* handle = registry.AddDelayTask("net", kHere, new CountingTask(counters), 60000);
    // The handle is valid, but only on the queue that issued it. Cancelling it by the wrong name
    // leaves it waiting, so the cancel on "net" that follows still finds it.
    EXPECT_FALSE(registry.CancelDelayTask("nope", handle));
    EXPECT_TRUE(registry.CancelDelayTask("net", handle));
    registry.StopAll();
}

TEST(Registry, StopAllRunsQueuedWorkAndEmptiesTheRegistry)
{
    CMessagePumpManager registry;
    ASSERT_TRUE(registry.AddThreadPump("net"));
    ASSERT_TRUE(registry.AddThreadPump("compute"));
    Recorder recorder;
    auto delayed = std::make_shared<TaskCounters>();
    // Odd i goes to "net" and even i to "compute", so each queue gets 100 tasks.
    for (int i = 0; i < 200; ++i)
        registry.PostTask(i % 2 ? "net" : "compute", kHere, RecordTask(recorder, i));
    registry.AddDelayTask("net", kHere, new CountingTask(delayed), 60000);
    // StopAll returns only after both queues have run everything already posted, so Size is
    // checked with no wait. The 60 s delayed task is released without running.
    registry.StopAll();
    EXPECT_EQ(recorder.Size(), 200u);
    EXPECT_EQ(delayed->runs.load(), 0);
    EXPECT_EQ(delayed->releases.load(), 1);
    EXPECT_EQ(registry.GetThreadId("net"), 0u);

    auto late = std::make_shared<TaskCounters>();
    // StopAll also removed the names, so a later post is refused and the task released at once.
    EXPECT_EQ(registry.PostTask("net", kHere, new CountingTask(late)), nullptr);
    EXPECT_EQ(late->releases.load(), 1);
    registry.StopAll();  // nothing left to stop
}

TEST(Registry, RemovePumpQuitsOnlyThatQueue)
{
    CMessagePumpManager registry;
    ASSERT_TRUE(registry.AddThreadPump("net"));
    ASSERT_TRUE(registry.AddThreadPump("ipc"));
    Recorder recorder;
    registry.PostTask("net", kHere, RecordTask(recorder, 1));
    // RemovePump runs the queue's pending task before it returns, which is why Values is read
    // without waiting; "ipc" keeps running after it.
    registry.RemovePump("net");
    EXPECT_EQ(recorder.Values(), std::vector<int>{1});
    EXPECT_EQ(registry.GetThreadId("net"), 0u);
    registry.PostTask("ipc", kHere, RecordTask(recorder, 2));
    ASSERT_TRUE(recorder.WaitFor(2));
    registry.StopAll();
}

// A thread launcher that reports failure without starting anything, used to make a queue's thread
// fail to start.
bool FailToLaunch(std::thread&, std::function<void()>)
{
    return false;
}

TEST(Registry, QueueWhoseThreadCannotStartIsNotRegistered)
{
    CMessagePumpManager registry;
    ORLUTIL::TaskDetail::SetPumpThreadLauncher(&FailToLaunch);
    const bool added = registry.AddThreadPump("net");
    // Cleared right after the one call, so the test's other calls and later tests start their
    // threads as usual.
    ORLUTIL::TaskDetail::SetPumpThreadLauncher(nullptr);
    EXPECT_FALSE(added);
    auto counters = std::make_shared<TaskCounters>();
    EXPECT_EQ(registry.PostTask("net", kHere, new CountingTask(counters)), nullptr);
    EXPECT_EQ(counters->releases.load(), 1);
}
}  // namespace
