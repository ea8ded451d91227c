#pragma once
// A small pool of background threads for the downloader's transfers. Threads are
// started on demand up to a limit and kept while the pool lives; Stop() drops the
// work still queued, lets the running work finish and joins every thread, so no
// background work outlives the object that owns the pool. Internal to brannic.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ORLUTIL
{
class CSimpleTaskPool
{
public:
    using Task = std::function<void()>;

    explicit CSimpleTaskPool(size_t maxThreads);
    ~CSimpleTaskPool();  // Stop()
    CSimpleTaskPool(const CSimpleTaskPool&) = delete;
    CSimpleTaskPool& operator=(const CSimpleTaskPool&) = delete;

    // Any thread. False (the task is dropped) once the pool stops, or when no
    // thread could be started for it.
    bool Submit(Task task);
    // Idempotent; must not be called from one of the pool's own threads.
    void Stop();

    size_t ThreadCount() const;

private:
    void __Worker();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    std::vector<std::thread> m_threads;
    size_t m_maxThreads;
    size_t m_idle = 0;
    bool m_stopping = false;
};
}  // namespace ORLUTIL
