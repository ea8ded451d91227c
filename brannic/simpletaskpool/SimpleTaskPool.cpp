#include "brannic/simpletaskpool/SimpleTaskPool.h"

#include <system_error>

namespace ORLUTIL
{
CSimpleTaskPool::CSimpleTaskPool(size_t maxThreads) : m_maxThreads(maxThreads == 0 ? 1 : maxThreads) {}

CSimpleTaskPool::~CSimpleTaskPool()
{
    Stop();
}

bool CSimpleTaskPool::Submit(Task task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping || !task)
        return false;
    m_queue.push_back(std::move(task));
    // Every queued task beyond the idle threads wants a thread of its own, up to
    // the limit: a slow transfer must not hold up the others.
    if (m_queue.size() > m_idle && m_threads.size() < m_maxThreads)
    {
        try
        {
            m_threads.emplace_back([this] { __Worker(); });
        }
        catch (const std::system_error&)
        {
            if (m_threads.empty())
            {
                m_queue.pop_back();  // nothing would ever run it
                return false;
            }
        }
    }
    lock.unlock();
    m_wake.notify_one();
    return true;
}

void CSimpleTaskPool::Stop()
{
    std::vector<std::thread> threads;
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread& t : threads)
        if (t.joinable())
            t.join();
    // `dropped` is destroyed here, outside the lock: a task's captures may do work.
}

size_t CSimpleTaskPool::ThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void CSimpleTaskPool::__Worker()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_stopping)
            return;
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try
        {
            task();
        }
        catch (...)
        {
            // A task must not take its thread down; the downloader's tasks report
            // their own failures.
        }
        task = nullptr;  // release captures before taking the lock again
        lock.lock();
    }
}
}  // namespace ORLUTIL
