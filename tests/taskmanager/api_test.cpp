// The task manager as the program links it: exported from the shared library.
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "brannic/taskmanager/TaskManager.h"

using ORLUTIL::CTaskManager;

namespace
{
// This test needs a process with no QCoreApplication yet, so it must run before the next test,
// which builds one; the ASSERT stops it from giving a wrong answer when run in another order.
TEST(TaskManagerApi, InitWithoutQtApplicationFailsLoudly)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    CTaskManager tm;
    EXPECT_THROW(tm.Init(), std::runtime_error);
    EXPECT_FALSE(CTaskManager::bIsInit);
    // Nothing is queued: the call is dropped, never run, and its function freed.
    bool ran = false;
    auto held = std::make_shared<int>(0);
    // The lambda holds a copy of `held`, so use_count is 2 while any copy of the function exists;
    // a count of 1 afterwards shows the manager kept no copy of the dropped call.
    EXPECT_EQ(tm.NetCallEx([&ran, held] { ran = true; }, 0), nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(TaskManagerApi, RoundTripThroughAWorkerBackToUi)
{
    int argc = 1;
    char name[] = "taskmanager_api_tests";
    char* argv[] = {name, nullptr};
    // The application object must exist before Init. Declared ahead of tm, it is destroyed after
    // tm.
    QCoreApplication app(argc, argv);
    CTaskManager tm;
    ASSERT_TRUE(tm.Init());
    ASSERT_TRUE(CTaskManager::bIsInit);
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> back{false};
    std::thread::id workerThread, returnThread;
    // The worker task posts back to the UI queue, so the reply can only run when this thread's Qt
    // loop turns.
    tm.NetCall(
        [&]
        {
            workerThread = std::this_thread::get_id();
            tm.UICall(
                [&]
                {
                    returnThread = std::this_thread::get_id();
                    back = true;
                });
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each processEvents call waits at most 10 ms, so `back` is checked often, and the deadline
    // ends the wait after 20 s instead of hanging the suite.
    while (!back && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(back);
    EXPECT_NE(workerThread, uiThread);
    EXPECT_EQ(returnThread, uiThread);
    tm.Stop();
    EXPECT_FALSE(CTaskManager::bIsInit);
}
}  // namespace
