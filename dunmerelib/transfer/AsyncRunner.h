#pragma once
// The thread of the asynchronous forms. A new call joins the thread of the
// previous one first (or lets it go when made from that very thread, inside
// its callback); releasing the owner waits for the running threads, and a
// release made from inside a callback is carried out by that thread once
// the callback has returned.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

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

    std::mutex startLock;  // one Start at a time
    std::mutex lock;
    std::condition_variable idle;
    std::thread thread;
    std::set<std::thread::id> running;
    std::function<void()> deferredDestroy;
};
}  // namespace Dunmere
