#pragma once
// The threads that run the clients' I/O services. A thread whose client has
// stopped waits a while for the next client's service instead of ending: on a
// busy machine a new thread can wait milliseconds for its first turn on a
// processor, and every connection attempt (each sign-in) paid that before its
// first packet went out, while a waiting thread is woken in microseconds. Only
// when no thread waits is a new one made.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
namespace Net
{
// One service run on a pooled thread.
class BRANNIC_API CIoRun
{
public:
    // True on the thread while it runs this run's work.
    bool OnThisThread() const { return m_thread.load() == std::this_thread::get_id(); }
    // Returns once the work has returned; never call it from the work itself.
    void Wait();

private:
    friend class CIoThreads;
    void __Finish();

    std::atomic<std::thread::id> m_thread{};
    std::mutex m_lock;
    std::condition_variable m_finished;
    bool m_done = false;
};

class BRANNIC_API CIoThreads
{
public:
    // Runs work on a waiting thread, or on a new one when none waits.
    static std::shared_ptr<CIoRun> Run(std::function<void()> work);
};
}  // namespace Net
}  // namespace ORLUTIL
