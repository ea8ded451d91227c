#pragma once
// The threads of the asynchronous forms. A new call first joins the threads
// of earlier calls that have ended (a thread still running its job is kept
// and joined later, so the caller never waits here; the thread making the
// call from inside its own callback is let go). Releasing the owner waits
// for every thread, and a release made from inside a callback is carried
// out by that thread once the callback has returned.
#include <condition_variable>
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

    void Start(std::function<void()> job);
    // Runs destroy (which deletes the owner, and this runner with it) once
    // no job runs: at once after waiting, or later on the job's own thread
    // when called from inside a job.
    void Release(std::function<void()> destroy);

private:
    void __Finished();
    // Takes out every stored thread but the calling one (which is let go).
    std::vector<std::thread> __TakeOthers();

    std::mutex startLock;  // one Start at a time
    std::mutex lock;
    std::condition_variable idle;
    std::vector<std::thread> threads;
    std::set<std::thread::id> running;
    std::function<void()> deferredDestroy;
};
}  // namespace Dunmere
