#include "brannic/net/IoThreads.h"

#include <unistd.h>

#include <chrono>
#include <deque>
#include <utility>

namespace ORLUTIL
{
namespace Net
{
namespace
{
// Enough for the connections a program keeps; more waiting threads end.
constexpr int kMostWaiting = 4;
// A thread nobody needed for this long ends.
constexpr auto kWaitAtMost = std::chrono::seconds(30);

struct Job
{
    std::function<void()> work;
    std::function<void()> finish;  // called once the thread is ready for the next job
};

class Pool
{
public:
    void Run(Job job)
    {
        bool spawn = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_pid != ::getpid())
            {
                // A forked child has none of its parent's threads.
                m_pid = ::getpid();
                m_waiting = 0;
                m_jobs.clear();
            }
            m_jobs.push_back(std::move(job));
            spawn = static_cast<int>(m_jobs.size()) > m_waiting;
        }
        if (spawn)
            std::thread([this] { __Serve(); }).detach();
        else
            m_arrived.notify_one();
    }

private:
    void __Serve()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        bool counted = false;  // this thread is counted as waiting
        for (;;)
        {
            if (m_jobs.empty())
            {
                if (!counted)
                {
                    if (m_waiting >= kMostWaiting)
                        return;
                    ++m_waiting;
                    counted = true;
                }
                if (!m_arrived.wait_for(hold, kWaitAtMost, [this] { return !m_jobs.empty(); }))
                {
                    --m_waiting;
                    return;
                }
            }
            if (counted)
            {
                --m_waiting;
                counted = false;
            }
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            hold.unlock();
            job.work();
            job.work = nullptr;
            hold.lock();
            if (m_waiting < kMostWaiting)
            {
                ++m_waiting;
                counted = true;
            }
            hold.unlock();
            // Only now is the run over: a client started after its owner saw
            // that finds this thread waiting.
            job.finish();
            job = Job{};
            hold.lock();
            if (!counted && m_jobs.empty())
                return;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Job> m_jobs;
    int m_waiting = 0;
    pid_t m_pid = ::getpid();
};

Pool& ThePool()
{
    // Never destroyed: waiting threads may still hold it while the program exits.
    static Pool* pool = new Pool;
    return *pool;
}
}  // namespace

void CIoRun::Wait()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_finished.wait(hold, [this] { return m_done; });
}

void CIoRun::__Finish()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_done = true;
    }
    m_finished.notify_all();
}

std::shared_ptr<CIoRun> CIoThreads::Run(std::function<void()> work)
{
    auto run = std::make_shared<CIoRun>();
    // The work's captures (the service) are gone before the run is reported over.
    ThePool().Run(Job{[run, work = std::move(work)]() mutable
                      {
                          run->m_thread = std::this_thread::get_id();
                          std::function<void()> once = std::move(work);
                          once();
                          once = nullptr;
                          run->m_thread = std::thread::id();
                      },
                      [run] { run->__Finish(); }});
    return run;
}
}  // namespace Net
}  // namespace ORLUTIL
