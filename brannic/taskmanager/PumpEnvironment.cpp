/*
 * Supplies what the task queues take from their surroundings: a millisecond clock, a way to start
 * a worker thread, and the process-wide sequence of delayed-task handles. The clock and the
 * launcher are process-wide settings that queues read when they are built. The clock sits behind a
 * mutex as a shared pointer, and the launcher is an atomic function pointer. Null stands for the
 * defaults in both, the steady clock and LaunchStdThread.
 */
#include "brannic/taskmanager/PumpEnvironment.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>

#include "brannic/taskmanager/Task.h"

namespace ORLUTIL
{
namespace TaskDetail
{
namespace
{
class CSteadyClock : public IClock
{
public:
    int64_t NowMs() const override
    {
        // The steady clock's epoch is unspecified, so only differences between readings mean
        // anything. The cast truncates to whole milliseconds.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

std::mutex& EnvironmentLock()
{
    // Function-local statics are built on first use with thread-safe initialisation, so they are
    // usable from other files' static initialisers.
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IClock>& CurrentClock()
{
    static std::shared_ptr<IClock> clock;
    return clock;
}

std::atomic<ThreadLauncher> g_launcher{&LaunchStdThread};
std::atomic<uint64_t> g_delayedSequence{0};
}  // namespace

uint64_t NextDelayedTaskId()
{
    // fetch_add returns the value before the add, so the first handle is 1 and 0 (a null handle)
    // is never given. Relaxed order suffices because only uniqueness matters.
    return g_delayedSequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

std::shared_ptr<IClock> SteadyClock()
{
    static const std::shared_ptr<IClock> clock = std::make_shared<CSteadyClock>();
    return clock;
}

std::shared_ptr<IClock> PumpClock()
{
    std::lock_guard<std::mutex> hold(EnvironmentLock());
    // A copy is returned, so a queue keeps its clock even if SetPumpClock changes the setting
    // later.
    return CurrentClock() ? CurrentClock() : SteadyClock();
}

void SetPumpClock(std::shared_ptr<IClock> clock)
{
    std::lock_guard<std::mutex> hold(EnvironmentLock());
    CurrentClock() = std::move(clock);
}

bool LaunchStdThread(std::thread& out, std::function<void()> body)
{
    try
    {
        // The std::thread constructor throws std::system_error when no thread can be started, and
        // that becomes false.
        out = std::thread(std::move(body));
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

ThreadLauncher PumpThreadLauncher()
{
    return g_launcher.load();
}

void SetPumpThreadLauncher(ThreadLauncher launcher)
{
    g_launcher.store(launcher ? launcher : &LaunchStdThread);
}
}  // namespace TaskDetail
}  // namespace ORLUTIL
