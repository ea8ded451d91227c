#pragma once
// The threads of the asynchronous forms. A new call first joins the threads
// of earlier calls that have ended (a thread still running its job is kept
// and joined later, so the caller never waits here; the thread making the
// call from inside its own callback is let go). Destroying the runner joins
// every thread but the calling one, which is let go: the owner may be
// destroyed by the last of its own threads.
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Dunmere
{
class AsyncRunner
{
public:
    AsyncRunner() = default;
    ~AsyncRunner();
    AsyncRunner(const AsyncRunner&) = delete;
    AsyncRunner& operator=(const AsyncRunner&) = delete;

    // Runs job, then then on a new thread; then runs after the runner has
    // counted the job as ended and may destroy the runner.
    void Start(std::function<void()> job, std::function<void()> then);

private:
    void __Finished();
    // Takes out every stored thread but the calling one (which is let go).
    std::vector<std::thread> __TakeOthers();

    std::mutex startLock;  // one Start at a time
    std::mutex lock;
    std::vector<std::thread> threads;
    std::set<std::thread::id> running;
};
}  // namespace Dunmere
