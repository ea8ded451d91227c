// The task manager: life cycle, the seven queues, what Stop runs and drops.
#include "brannic/taskmanager/TaskManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "QtWait.h"
#include "TaskTestSupport.h"

using namespace tasktest;
using ORLUTIL::CTaskManager;

namespace
{
// A function object that counts its copies, to tell "not copied" from "copied and dropped".
struct CopyCounter
{
    // Shared by every CopyCounter and reset by the test before it counts.
    static std::atomic<int> copies;
    CopyCounter() = default;
    // Declaring this copy constructor removes the implicit move constructor, so moves go through
    // it too and count as copies.
    CopyCounter(const CopyCounter&) { ++copies; }
    void operator()() const {}
};
std::atomic<int> CopyCounter::copies{0};

// A token that the posted function holds: expired once every copy of the
// function is gone, whether it ran or not.
struct Token
{
    // `strong` and every copy of Task() share this int. `weak` expires only when the token and all
    // function copies have dropped it.
    std::shared_ptr<int> strong = std::make_shared<int>(0);
    std::weak_ptr<int> weak = strong;
    std::atomic<bool> ran{false};
    boost::function<void()> Task()
    {
        // A local copy, so the lambda captures its own reference and not the member.
        auto held = strong;
        // Captures `this`, so the Token must outlive every copy of the function that could still
        // run.
        return [held, this] { ran = true; };
    }
    void DropOwn() { strong.reset(); }
    bool Released() const { return weak.expired(); }
};

bool FailToLaunch(std::thread&, std::function<void()>)
{
    return false;
}

TEST(TaskManager, BeforeInitPostsAreIgnoredWithoutCopying)
{
    CTaskManager tm;
    EXPECT_FALSE(CTaskManager::bIsInit);
    CopyCounter::copies = 0;
    // Building fn may copy the counter itself; `base` is read after that, so only copies made by
    // the posting calls are counted.
    boost::function<void()> fn = CopyCounter();
    const int base = CopyCounter::copies;
    tm.UICall(fn);
    tm.NetCall(fn);
    EXPECT_EQ(tm.UICallEx(fn, 0), nullptr);
    EXPECT_EQ(tm.NetCallEx(fn, 0), nullptr);
    EXPECT_EQ(tm.IPCCallEx(fn, 0), nullptr);
    EXPECT_EQ(tm.ComputeCallEx(fn, 0), nullptr);
    // An invented handle before Init must be ignored. Nothing was queued, so there is nothing it
    // could match.
    tm.UICancelCallEx(reinterpret_cast<void*>(1));
    tm.Stop();
    // Moves count as copies too, so an equal count shows that no post before Init copied or moved
    // the function.
    EXPECT_EQ(CopyCounter::copies.load(), base);
}

TEST(TaskManager, EveryQueueRunsOnItsOwnThreadAndUiOnTheInitThread)
{
    CTaskManager tm;
    ASSERT_TRUE(tm.Init());
    EXPECT_TRUE(CTaskManager::bIsInit);
    Recorder recorder;
    using Post = void (CTaskManager::*)(const boost::function<void()>&);
    const Post posts[] = {&CTaskManager::UICall,       &CTaskManager::NetCall, &CTaskManager::UploadCall,
                          &CTaskManager::DownloadCall, &CTaskManager::IPCCall, &CTaskManager::StatsCall,
                          &CTaskManager::ComputeCall};
    for (size_t i = 0; i < 7; ++i) (tm.*posts[i])([&recorder, i] { recorder.Add(static_cast<int>(i)); });
    // PumpUntil turns this thread's Qt loop, which the UI task needs in order to run; the workers
    // run on their own.
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 7; }));
    std::set<uint32_t> threads;
    const auto values = recorder.Values();
    const auto ids = recorder.Threads();
    for (size_t k = 0; k < values.size(); ++k)
    {
        threads.insert(ids[k]);
        if (values[k] == 0)
        {
            EXPECT_EQ(ids[k], ORLUTIL::TaskDetail::CurrentThreadId());
        }
    }
    // Seven different ids: six worker threads plus the Init thread, which the UI task (value 0)
    // ran on.
    EXPECT_EQ(threads.size(), 7u);

    // The delayed variants run too, and can be cancelled.
    using PostEx = void* (CTaskManager::*)(const boost::function<void()>&, int);
    using Cancel = void (CTaskManager::*)(void*);
    // The Ex posts and their cancels pair up by index: ui, net, ipc and compute.
    const PostEx postsEx[] = {&CTaskManager::UICallEx, &CTaskManager::NetCallEx, &CTaskManager::IPCCallEx,
                              &CTaskManager::ComputeCallEx};
    const Cancel cancels[] = {&CTaskManager::UICancelCallEx, &CTaskManager::NetCancelCallEx,
                              &CTaskManager::CancelIPCCallEx, &CTaskManager::ComputeCancelCallEx};
    std::vector<std::unique_ptr<Token>> tokens;
    for (size_t i = 0; i < 4; ++i)
    {
        tokens.emplace_back(new Token);
        // A 60 s delay keeps the task waiting, so the cancel finds it before it falls due.
        void* handle = (tm.*postsEx[i])(tokens.back()->Task(), 60000);
        ASSERT_NE(handle, nullptr);
        (tm.*cancels[i])(handle);
        tokens.back()->DropOwn();
        // After DropOwn, weak expires only if the cancel already destroyed every copy of the
        // function that the queue held.
        EXPECT_TRUE(tokens.back()->Released());
        // A 1 ms delayed post on the same queue shows it still works after a cancel; the 7 plain
        // tasks plus these 4 make the 11 awaited below.
        EXPECT_NE((tm.*postsEx[i])([&recorder, i] { recorder.Add(100 + static_cast<int>(i)); }, 1), nullptr);
    }
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 11; }));
    for (auto& token : tokens) EXPECT_FALSE(token->ran);
    tm.Stop();
}

TEST(TaskManager, PostsFromFourThreadsRunInOrderOnTheInitThread)
{
    CTaskManager tm;
    ASSERT_TRUE(tm.Init());
    Recorder recorder;
    constexpr int kThreads = 4, kEach = 1000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    // The value encodes both poster and order: t = 2, i = 5 gives 2005, and 2005 /
                    // 1000 = 2 and 2005 % 1000 = 5.
                    const int value = t * kEach + i;
                    tm.UICall([&recorder, value] { recorder.Add(value); });
                }
            });
    // Pumping starts while the posters may still be running. UI tasks can only run while this loop
    // turns, and posting does not wait for them.
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == kThreads * kEach; }));
    for (auto& p : posters) p.join();
    std::vector<int> last(kThreads, -1);
    for (int v : recorder.Values())
    {
        // Strictly increasing per poster: tasks from different posters may interleave, but each
        // poster's own posts keep their order.
        EXPECT_GT(v % kEach, last[v / kEach]);
        last[v / kEach] = v % kEach;
    }
    for (uint32_t id : recorder.Threads()) ASSERT_EQ(id, ORLUTIL::TaskDetail::CurrentThreadId());
    tm.Stop();
}

TEST(TaskManager, CallerMayDropItsFunctionRightAfterPosting)
{
    CTaskManager tm;
    ASSERT_TRUE(tm.Init());
    std::atomic<int> ran{0};
    {
        auto owned = std::make_shared<int>(7);
        // The lambda holds its own copy of `owned`. Once this block ends, only the copies held by
        // the queues keep the int alive; two runs of 7 give 14.
        boost::function<void()> fn = [owned, &ran] { ran += *owned; };
        tm.UICall(fn);
        tm.NetCall(fn);
    }
    // An empty function may be posted; it runs nothing, so the sum stays at 14.
    tm.UICall(boost::function<void()>());  // empty: runs nothing
    ASSERT_TRUE(PumpUntil([&] { return ran.load() == 14; }));
    tm.Stop();
}

TEST(TaskManager, StopRunsQueuedWorkerTasksAndReleasesTheRestUnrun)
{
    CTaskManager tm;
    ASSERT_TRUE(tm.Init());
    std::atomic<int> netRan{0};
    // The 500 net posts are still queued when Stop is called, and Stop must run all of them before
    // it returns.
    for (int i = 0; i < 500; ++i) tm.NetCall([&netRan] { ++netRan; });
    Token netDelayed, uiQueued, uiDelayed;
    ASSERT_NE(tm.NetCallEx(netDelayed.Task(), 60000), nullptr);
    tm.UICall(uiQueued.Task());
    // Even a zero delay does not run here: this thread's loop never turns before Stop, so the UI
    // entries are dropped.
    ASSERT_NE(tm.UICallEx(uiDelayed.Task(), 0), nullptr);

    tm.Stop();
    EXPECT_FALSE(CTaskManager::bIsInit);
    EXPECT_EQ(netRan.load(), 500);
    for (Token* token : {&netDelayed, &uiQueued, &uiDelayed})
    {
        token->DropOwn();
        EXPECT_TRUE(token->Released());
    }
    // Turning the loop after Stop shows that no dropped UI entry turns up later.
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_FALSE(netDelayed.ran);
    EXPECT_FALSE(uiQueued.ran);
    EXPECT_FALSE(uiDelayed.ran);

    // Stopped: posts are released unrun, delayed posts return null, Stop again is harmless.
    Token late;
    // After Stop, posts free their copy at once, which is why Released holds right after DropOwn.
    tm.UICall(late.Task());
    tm.NetCall(late.Task());
    EXPECT_EQ(tm.UICallEx(late.Task(), 0), nullptr);
    late.DropOwn();
    EXPECT_TRUE(late.Released());
    tm.Stop();
    EXPECT_FALSE(CTaskManager::bIsInit);
}

TEST(TaskManager, InitStopInitGivesFreshQueues)
{
    CTaskManager tm;
    Recorder recorder;
    ASSERT_TRUE(tm.Init());
    tm.NetCall([&recorder] { recorder.Add(1); });
    tm.Stop();
    // Stop ran the net task before it returned, so the count is exact with no wait.
    ASSERT_EQ(recorder.Size(), 1u);
    ASSERT_TRUE(tm.Init());
    EXPECT_TRUE(CTaskManager::bIsInit);
    tm.NetCall([&recorder] { recorder.Add(2); });
    tm.UICall([&recorder] { recorder.Add(3); });
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 3; }));
    // Index 1 is either the new net thread or this thread (the UI task). Neither is the first net
    // worker, which Stop ended.
    EXPECT_NE(recorder.Threads()[0], recorder.Threads()[1]);  // a new worker thread
    tm.Stop();
}

TEST(TaskManager, SecondInitWhileRunningChangesNothing)
{
    CTaskManager tm;
    Recorder recorder;
    ASSERT_TRUE(tm.Init());
    tm.NetCall([&recorder] { recorder.Add(1); });
    ASSERT_TRUE(recorder.WaitFor(1));
    // A second Init on a running manager reports success and keeps the existing threads, as the
    // equal ids below show.
    EXPECT_TRUE(tm.Init());
    tm.NetCall([&recorder] { recorder.Add(2); });
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(recorder.Threads()[0], recorder.Threads()[1]);
    tm.Stop();
}

TEST(TaskManager, DestroyingARunningManagerStopsIt)
{
    std::atomic<int> ran{0};
    {
        CTaskManager tm;
        ASSERT_TRUE(tm.Init());
        // Leaving the block destroys a manager still running: its destructor stops it and runs all
        // 100 queued compute tasks first.
        for (int i = 0; i < 100; ++i) tm.ComputeCall([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(CTaskManager::bIsInit);
}

TEST(TaskManager, WorkerThatCannotStartFailsInit)
{
    CTaskManager tm;
    // Every worker start fails, so Init must fail as a whole and leave nothing running; posts are
    // then refused and freed.
    ORLUTIL::TaskDetail::SetPumpThreadLauncher(&FailToLaunch);
    const bool ok = tm.Init();
    ORLUTIL::TaskDetail::SetPumpThreadLauncher(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(CTaskManager::bIsInit);
    Token ignored;
    tm.UICall(ignored.Task());
    EXPECT_EQ(tm.NetCallEx(ignored.Task(), 0), nullptr);
    ignored.DropOwn();
    EXPECT_TRUE(ignored.Released());

    // With the default launcher back, the same object can Init again after a failed Init.
    ASSERT_TRUE(tm.Init());
    std::atomic<bool> ran{false};
    tm.NetCall([&ran] { ran = true; });
    ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
    tm.Stop();
}

TEST(TaskManager, CancellingNullOrARunTaskChangesNothing)
{
    CTaskManager tm;
    ASSERT_TRUE(tm.Init());
    Recorder recorder;
    // Delay 0: this task runs on the next pump, so `ran` is stale by the time it is cancelled
    // below.
    void* ran = tm.UICallEx([&recorder] { recorder.Add(1); }, 0);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 1; }));
    void* waiting = tm.UICallEx([&recorder] { recorder.Add(2); }, 30);
    tm.UICancelCallEx(nullptr);
    tm.UICancelCallEx(ran);
    // The three cancels must change nothing: a null handle, an already-run handle, and a handle
    // from another queue. Task 2 still runs once its 30 ms are up.
    tm.NetCancelCallEx(waiting);  // a "ui" handle means nothing on "net"
    ASSERT_TRUE(PumpUntil([&] { return recorder.Size() == 2; }));
    tm.Stop();
}
}  // namespace
