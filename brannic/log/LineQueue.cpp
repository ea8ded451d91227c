#include "brannic/log/LineQueue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

namespace ORLUTIL
{
namespace LogLine
{
namespace
{
// How long the writer lets a burst gather after the first line woke it: lines
// pushed meanwhile wake nobody.
constexpr auto kGather = std::chrono::milliseconds(1);
// A batch buffer larger than this is not kept for the next batch.
constexpr size_t kKeptBufferBytes = 1024 * 1024;

// Every live queue, for the fork and exit handlers. Never destroyed: queues
// may live until the very end of the process.
std::mutex& RegistryLock()
{
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::vector<CLineQueue*>& Registry()
{
    static std::vector<CLineQueue*>* queues = new std::vector<CLineQueue*>();
    return *queues;
}

void BeforeFork()
{
    RegistryLock().lock();
    for (CLineQueue* queue : Registry()) queue->__BeforeFork();
}

void AfterForkInParent()
{
    for (CLineQueue* queue : Registry()) queue->__AfterForkInParent();
    RegistryLock().unlock();
}

// Set in a forked child: a child process writes every line at once and starts
// no writer thread (a child of a threaded process may not be able to start one).
std::atomic<bool> g_forkedChild{false};

void AfterForkInChild()
{
    g_forkedChild.store(true, std::memory_order_relaxed);
    for (CLineQueue* queue : Registry()) queue->__AfterForkInChild();
    RegistryLock().unlock();
}

void AtExit()
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    for (CLineQueue* queue : Registry()) queue->__AtExit();
}

// The fork handlers are in place from the library's load on, so a child knows
// it is one even when no queue existed before the fork.
const bool g_forkHooked = [] { return ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild) == 0; }();

void Register(CLineQueue* queue)
{
    // Once per process: the exit handler runs after the static objects built
    // after the first queue are gone, so their last lines are written too.
    static const bool hooked = []
    {
        std::atexit(&AtExit);
        return true;
    }();
    (void)hooked;
    (void)g_forkHooked;
    std::lock_guard<std::mutex> hold(RegistryLock());
    Registry().push_back(queue);
}

void Unregister(CLineQueue* queue)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    std::vector<CLineQueue*>& queues = Registry();
    queues.erase(std::remove(queues.begin(), queues.end(), queue), queues.end());
}
}  // namespace

CLineQueue::CLineQueue(Sink sink) : m_sink(std::move(sink))
{
    Register(this);
}

CLineQueue::~CLineQueue()
{
    Unregister(this);
    std::unique_lock<std::mutex> hold(m_lock);
    __EndWriter(hold);
}

void CLineQueue::__EndWriter(std::unique_lock<std::mutex>& hold)
{
    m_quit = true;
    std::unique_ptr<std::thread> thread = std::move(m_thread);
    hold.unlock();
    if (thread)
    {
        m_wake.notify_all();
        thread->join();
    }
    hold.lock();
    __WriteNow(hold, nullptr, 0);
}

void CLineQueue::Push(const char* line, size_t length)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_direct || m_quit || g_forkedChild.load(std::memory_order_relaxed) || m_pending.size() + length > kMaxBytes)
    {
        __WriteNow(hold, line, length);
        return;
    }
    m_pending.append(line, length);
    if (!m_thread)
    {
        try
        {
            m_thread.reset(new std::thread([this] { __Run(); }));
        }
        catch (const std::system_error&)
        {
            // No thread to write behind us: every line is written at once.
            m_direct = true;
            __WriteNow(hold, nullptr, 0);
            return;
        }
    }
    // Only the first line after the writer went idle wakes it.
    const bool wake = m_writerIdle;
    m_writerIdle = false;
    hold.unlock();
    if (wake)
        m_wake.notify_one();
}

void CLineQueue::Flush()
{
    std::unique_lock<std::mutex> hold(m_lock);
    // Also waits for a batch the writer has taken and is still writing.
    __WriteNow(hold, nullptr, 0);
}

void CLineQueue::__WriteNow(std::unique_lock<std::mutex>& hold, const char* line, size_t length)
{
    std::string batch;
    batch.swap(m_pending);
    if (length > 0)
        batch.append(line, length);
    std::unique_lock<std::mutex> write(m_writeLock);
    hold.unlock();
    if (!batch.empty())
        m_sink(batch.data(), batch.size());
}

void CLineQueue::__Run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;)
    {
        m_writerIdle = true;
        m_wake.wait(hold, [this] { return m_quit || !m_pending.empty(); });
        m_writerIdle = false;
        if (m_quit)
            return;  // the destructor writes what is left
        m_wake.wait_for(hold, kGather, [this] { return m_quit; });
        if (m_quit || m_direct)
            return;
        if (m_pending.empty())
            continue;  // a Flush took it
        std::string batch;
        batch.swap(m_pending);
        m_pending.swap(m_spare);
        std::unique_lock<std::mutex> write(m_writeLock);
        hold.unlock();
        m_sink(batch.data(), batch.size());
        write.unlock();
        batch.clear();
        hold.lock();
        if (batch.capacity() <= kKeptBufferBytes && m_spare.capacity() < batch.capacity())
            m_spare.swap(batch);
    }
}

void CLineQueue::__BeforeFork()
{
    m_lock.lock();
    m_writeLock.lock();
}

void CLineQueue::__AfterForkInParent()
{
    m_writeLock.unlock();
    m_lock.unlock();
}

void CLineQueue::__AfterForkInChild()
{
    // The writer thread does not exist here, and the lines queued are the
    // parent's to write. Its handle is let go without a join.
    m_pending.clear();
    m_direct = true;
    m_writerIdle = false;
    (void)m_thread.release();
    m_writeLock.unlock();
    m_lock.unlock();
}

void CLineQueue::__AtExit()
{
    // The writer is ended and joined: a thread left running into the exit
    // would race the teardown of what it writes to.
    std::unique_lock<std::mutex> hold(m_lock);
    m_direct = true;
    __EndWriter(hold);
}
}  // namespace LogLine
}  // namespace ORLUTIL
