#pragma once
// What a queue takes from its surroundings: the clock that delays are measured
// on and the way a worker thread is started. Both can be swapped by tests (a
// fake clock orders delayed tasks deterministically; a failing launcher shows
// how a queue without a thread is handled).
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace ORLUTIL
{
namespace TaskDetail
{
class IClock
{
public:
    virtual ~IClock() = default;
    // Milliseconds on a 64-bit monotonic clock: it never wraps, so due times
    // order correctly however long the process runs.
    virtual int64_t NowMs() const = 0;
};

std::shared_ptr<IClock> SteadyClock();

// The clock given to queues created from now on (null restores the steady clock).
std::shared_ptr<IClock> PumpClock();
void SetPumpClock(std::shared_ptr<IClock> clock);

// Starts `body` on a new thread stored in `out`; false when no thread could be started.
using ThreadLauncher = bool (*)(std::thread& out, std::function<void()> body);
bool LaunchStdThread(std::thread& out, std::function<void()> body);
ThreadLauncher PumpThreadLauncher();
void SetPumpThreadLauncher(ThreadLauncher launcher);  // null restores LaunchStdThread
}  // namespace TaskDetail
}  // namespace ORLUTIL
