#include "brannic/taskmanager/ThreadMessagePump.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "brannic/log/NamedLog.h"
#include "brannic/log/TraceLog.h"

namespace ORLUTIL
{
// Ends the worker loop once everything posted before it has run.
class CThreadQuitTask : public ITask
{
public:
    explicit CThreadQuitTask(CThreadMessagePump* pump) : m_pump(pump) {}
    void Run() override
    {
        BRANNIC_NAMED_LOG(Trace::TraceConsoleChannel(), Trace::LEVEL_DEBUG, "taskmanager/ThreadQuitTask.cpp",
                          "CThreadQuitTask::Run", "Run Exit Thread Task ");
        m_pump->m_quit = true;
        m_pump->__Signal();
        m_pump = nullptr;
    }
    void Release() override { delete this; }

private:
    CThreadMessagePump* m_pump;
};

namespace
{
// Lets Init learn the worker's kernel thread id before it returns.
struct StartGate
{
    std::mutex lock;
    std::condition_variable ready;
    uint32_t threadId = 0;
};
}  // namespace

CThreadMessagePump::CThreadMessagePump(std::shared_ptr<TaskDetail::IClock> clock)
    : m_delayed(std::move(clock))
{
}

CThreadMessagePump::~CThreadMessagePump()
{
    // An owner that forgot Quit must not leave the thread running on a freed queue.
    if (m_thread.joinable())
        Quit();
    BRANNIC_LOG_CONSOLE_AS(Trace::LEVEL_DEBUG, "CThreadMessagePump::~CThreadMessagePump", "Thread Exit");
    TaskDetail::ReleaseUnrun({&m_running, &m_immediate});
    m_delayed.ReleaseAll();
}

bool CThreadMessagePump::Init()
{
    auto gate = std::make_shared<StartGate>();
    const bool started =
        TaskDetail::PumpThreadLauncher()(m_thread,
                                         [this, gate]
                                         {
                                             {
                                                 std::lock_guard<std::mutex> hold(gate->lock);
                                                 gate->threadId = TaskDetail::CurrentThreadId();
                                             }
                                             gate->ready.notify_one();
                                             __Loop();
                                         });
    uint32_t threadId = 0;
    if (started)
    {
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->ready.wait(hold, [&] { return gate->threadId != 0; });
        threadId = gate->threadId;
        m_hadThread = true;
    }
    m_threadId.store(threadId);
    BRANNIC_LOG_CONSOLE_AS(Trace::LEVEL_DEBUG, "CThreadMessagePump::Init", "Create Thread Message, ThreadId=%d,",
                           static_cast<int>(threadId));
    return started;
}

template <class Fill>
void* CThreadMessagePump::__Post(const TaskLocation& location, Fill fill)
{
    void* item = nullptr;
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        TaskDetail::ImmediateItem& entry = m_immediate.Append(m_spare);
        entry.location = location;
        fill(entry);
        item = &entry;
        if (!m_signalled.load(std::memory_order_relaxed))  // a burst writes the flag once
            m_signalled.store(true, std::memory_order_relaxed);
        // Only the first post of a burst wakes the sleeping worker: the rest would
        // each signal a thread that is already on its way up.
        wake = m_waiting;
        m_waiting = false;
    }
    if (wake)
        m_wake.notify_one();
    return item;
}

void* CThreadMessagePump::PostTask(const TaskLocation& location, ITask* task)
{
    return __Post(location, [task](TaskDetail::ImmediateItem& entry) { TaskDetail::SetTask(entry, task); });
}

void* CThreadMessagePump::PostCall(const TaskLocation& location, const boost::function<void()>& fn)
{
    return __Post(location, [&fn](TaskDetail::ImmediateItem& entry) { TaskDetail::SetCall(entry, fn); });
}

void* CThreadMessagePump::AddDelayTask(const TaskLocation& location, ITask* task, int delayMs)
{
    void* handle = m_delayed.Add(location, task, delayMs).handle;
    __Signal();
    return handle;
}

void CThreadMessagePump::Quit()
{
    PostTask(TaskLocation{"ORLUTIL::CThreadMessagePump::Quit", "taskmanager/ThreadMessagePump", __LINE__},
             new CThreadQuitTask(this));
    if (!m_hadThread)
        return;  // never started, or already quit: the quit task just stays queued
    if (m_thread.joinable())
    {
        if (m_thread.get_id() == std::this_thread::get_id())
        {
            // Waiting here would wait for ourselves; the loop ends once this task returns.
            BRANNIC_LOG_CONSOLE(Trace::LEVEL_ERROR, "Quit called on the queue's own thread");
            m_thread.detach();
        }
        else
        {
            m_thread.join();
        }
    }
    const uint32_t threadId = m_threadId.exchange(0);
    m_hadThread = false;
    std::printf("ThreadId:%u Exit.\n", threadId);
    std::fflush(stdout);
}

uint32_t CThreadMessagePump::GetThreadId()
{
    return m_threadId.load();
}

void CThreadMessagePump::SetPriority(int priority)
{
    const uint32_t threadId = m_threadId.load();
    if (threadId == 0)
        return;
    // A higher priority value means more CPU time; on Linux a lower nice value does.
    const int nice = std::max(-20, std::min(19, -priority));
    ::setpriority(PRIO_PROCESS, threadId, nice);
}

bool CThreadMessagePump::CancelTask(void* entry)
{
    ITask* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        found = TaskDetail::ClaimEntry(entry, {&m_immediate, &m_running});
    }
    // Released outside the lock: the task's destructor may post to this queue.
    return TaskDetail::ReleaseCancelled(found);
}

bool CThreadMessagePump::CancelDelayTask(void* handle)
{
    return TaskDetail::ReleaseCancelled(m_delayed.Remove(handle));
}

void CThreadMessagePump::__Signal()
{
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        m_signalled = true;
    }
    m_wake.notify_one();
}

void CThreadMessagePump::__Wait(int64_t waitMs)
{
    // An idle worker sleeps on the condition variable and never polls.
    std::unique_lock<std::mutex> hold(m_immediateLock);
    m_waiting = true;
    if (waitMs < 0)
        m_wake.wait(hold, [this] { return m_signalled.load(std::memory_order_relaxed); });
    else
        m_wake.wait_for(hold, std::chrono::milliseconds(waitMs),
                        [this] { return m_signalled.load(std::memory_order_relaxed); });
    m_waiting = false;
    m_signalled = false;
}

bool CThreadMessagePump::__TakeBatch()
{
    std::lock_guard<std::mutex> hold(m_immediateLock);
    m_running.Recycle(m_spare);  // the batch before has run (or been cancelled) completely
    if (m_immediate.Empty())
        return false;
    m_running.Swap(m_immediate);
    return true;
}

void CThreadMessagePump::__Loop()
{
    if (m_quit)
        return;
    bool waitWithoutLimit = true;
    for (;;)
    {
        if (waitWithoutLimit)
            __Wait(-1);
        if (m_quit)
            return;

        // Every immediate task queued so far runs before any delayed one, in
        // posting order, one batch per hold of the lock. After the quit task the
        // rest of a batch stays queued (released unrun at destruction).
        while (__TakeBatch())
        {
            const bool whole = m_running.ForEachWhile(
                [this](TaskDetail::ImmediateItem& item)
                {
                    if (m_quit)
                        return false;
                    if (ITask* task = item.task.exchange(nullptr))
                        TaskDetail::RunTask(task);
                    return true;
                });
            if (!whole || m_quit)
                return;
        }

        // Then every delayed task that is due, in due order; immediate tasks posted
        // meanwhile wait until none is due any more.
        for (;;)
        {
            if (m_quit)
                return;
            int64_t remaining = -1;
            if (ITask* due = m_delayed.TakeDue(remaining))
            {
                TaskDetail::RunTask(due);
                continue;
            }
            if (remaining < 0)
            {
                waitWithoutLimit = true;
                break;
            }
            __Wait(remaining);
            waitWithoutLimit = false;
            break;
        }
        if (m_quit)
            return;
    }
}
}  // namespace ORLUTIL
