// The timer on a real "ui" queue (this thread's Qt event loop), with short
// intervals. Times are only checked as lower bounds: a call never runs before
// its interval has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "src/logic/network/DelayedCallTimer.h"
#include "support/QtWait.h"

using NetNS::CDelayedCallTimer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace
{
const int kInterval = 40;

class DelayedCallTimer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(manager.Init()); }
    void TearDown() override { manager.Stop(); }

    // The callback counts its runs and notes when each began.
    boost::function<void()> Counter()
    {
        return [this] {
            runs.push_back(Clock::now());
        };
    }
    // Arms the timer with the counting callback.
    void Arm(CDelayedCallTimer& timer, int interval = kInterval)
    {
        timer.SetInterval(interval);
        timer.SetCallback(Counter());
        timer.Start();
    }
    static milliseconds Since(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration_cast<milliseconds>(to - from);
    }

    ORLUTIL::CTaskManager manager;
    std::vector<Clock::time_point> runs;
};

TEST_F(DelayedCallTimer, RunsOnceAfterTheInterval)
{
    CDelayedCallTimer timer(manager);
    const Clock::time_point started = Clock::now();
    Arm(timer);
    EXPECT_TRUE(timer.IsPending());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return runs.size() == 1; }));
    EXPECT_GE(Since(started, runs[0]).count(), kInterval);
    // The run forgets its handle, so a later Stop has nothing to cancel.
    EXPECT_FALSE(timer.IsPending());
    timer.Stop();
    testsupport::PumpFor(milliseconds(3 * kInterval));
    EXPECT_EQ(runs.size(), 1u);
    timer.Start();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return runs.size() == 2; }));
}

TEST_F(DelayedCallTimer, SecondStartReplacesThePendingCall)
{
    CDelayedCallTimer timer(manager);
    const Clock::time_point first = Clock::now();
    Arm(timer, 3 * kInterval);
    testsupport::PumpFor(milliseconds(kInterval));
    if (!runs.empty())
    {
        // A busy machine kept this thread away past the first call's time.
        ASSERT_GE(Since(first, runs[0]).count(), 3 * kInterval);
        GTEST_SKIP() << "the first call was due before the second start could replace it";
    }
    const Clock::time_point second = Clock::now();
    timer.Start();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return runs.size() == 1; }));
    EXPECT_GE(Since(second, runs[0]).count(), 3 * kInterval);
    testsupport::PumpFor(milliseconds(4 * kInterval));
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(DelayedCallTimer, StartWithoutCallbackOnlyCancels)
{
    CDelayedCallTimer timer(manager);
    Arm(timer);
    timer.SetCallback(boost::function<void()>());
    timer.Start();
    EXPECT_FALSE(timer.IsPending());
    testsupport::PumpFor(milliseconds(3 * kInterval));
    EXPECT_TRUE(runs.empty());
}

TEST_F(DelayedCallTimer, StopAndDestructionCancel)
{
    CDelayedCallTimer stopped(manager);
    Arm(stopped);
    stopped.Stop();
    EXPECT_FALSE(stopped.IsPending());

    auto destroyed = std::make_unique<CDelayedCallTimer>(manager);
    Arm(*destroyed);
    destroyed.reset();
    testsupport::PumpFor(milliseconds(3 * kInterval));
    EXPECT_TRUE(runs.empty());
}

TEST_F(DelayedCallTimer, IntervalAndCallbackTakeEffectAtTheNextStart)
{
    CDelayedCallTimer timer(manager);
    Arm(timer);
    int other = 0;
    timer.SetInterval(60000);
    timer.SetCallback([&other] { ++other; });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return runs.size() == 1; }));
    EXPECT_EQ(other, 0);
    timer.Start();  // now 60 s: nothing within the next few intervals
    testsupport::PumpFor(milliseconds(3 * kInterval));
    EXPECT_EQ(other, 0);
    EXPECT_TRUE(timer.IsPending());
}

// A callback that re-arms its own timer makes a periodic timer whose period
// starts when the callback runs.
TEST_F(DelayedCallTimer, ReArmingFromTheCallbackRepeats)
{
    CDelayedCallTimer timer(manager);
    timer.SetInterval(kInterval);
    timer.SetCallback([&] {
        runs.push_back(Clock::now());
        if (runs.size() < 4)
            timer.Start();
    });
    timer.Start();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return runs.size() == 4; }));
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(Since(runs[i - 1], runs[i]).count(), kInterval) << i;
    EXPECT_FALSE(timer.IsPending());
    testsupport::PumpFor(milliseconds(3 * kInterval));
    EXPECT_EQ(runs.size(), 4u);
}

TEST(DelayedCallTimerLifecycle, NothingHappensBeforeInitOrAfterStop)
{
    ASSERT_FALSE(ORLUTIL::CTaskManager::bIsInit);
    ORLUTIL::CTaskManager manager;
    int runs = 0;
    CDelayedCallTimer timer(manager);
    timer.SetInterval(kInterval);
    timer.SetCallback([&runs] { ++runs; });
    timer.Start();
    EXPECT_FALSE(timer.IsPending());
    ASSERT_TRUE(manager.Init());
    testsupport::PumpFor(milliseconds(3 * kInterval));
    EXPECT_EQ(runs, 0);

    timer.Start();
    EXPECT_TRUE(timer.IsPending());
    manager.Stop();
    timer.Start();  // the manager no longer runs: nothing is posted or cancelled
    timer.Stop();
    testsupport::PumpFor(milliseconds(3 * kInterval));
    EXPECT_EQ(runs, 0);
}
}  // namespace
