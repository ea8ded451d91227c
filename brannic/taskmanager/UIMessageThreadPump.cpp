#include "brannic/taskmanager/UIMessageThreadPump.h"

#include "brannic/log/NamedLog.h"
#include "brannic/log/TraceLog.h"
#include "brannic/platform/ThreadPoster.h"

#include <new>

namespace ORLUTIL
{
// Closes the queue once everything posted before it has run.
class CUIQuitTask : public ITask
{
public:
    explicit CUIQuitTask(CUIMessageThreadPump* pump) : m_pump(pump) {}
    void Run() override
    {
        if (m_pump != nullptr)
            m_pump->__CloseWindow();
        m_pump = nullptr;
    }
    void Release() override { delete this; }

private:
    CUIMessageThreadPump* m_pump;
};

CUIMessageThreadPump::CUIMessageThreadPump(std::shared_ptr<TaskDetail::IClock> clock)
    : m_delayed(clock),
      m_clock(std::move(clock)),
      m_poster(new Platform::ThreadPoster()),
      m_owner(std::this_thread::get_id()),
      m_threadId(TaskDetail::CurrentThreadId())
{
    // The poster's events and timer live and die with m_poster, which this object
    // owns and destroys first thing: the raw pointer cannot outlive its target.
    m_poster->SetTimerHandler([this] { __OnTimer(); });
    m_poster->SetWakeHandler([this] { __Drain(); }, [this] { return __HasWork(); });
}

CUIMessageThreadPump::~CUIMessageThreadPump()
{
    m_windowGone.store(true);
    *m_alive = false;
    if (!__IsOwnerThread())
        BRANNIC_LOG_CONSOLE(Trace::LEVEL_ERROR, "ui queue destroyed off its own thread");
    // Drop the Qt side first: no event or timer of this queue can run from here on.
    m_poster.reset();

    TaskDetail::ReleaseUnrun({&m_running, &m_immediate});
    m_delayed.ReleaseAll();
}

template <class Fill>
void* CUIMessageThreadPump::__Post(const TaskLocation& location, Fill fill)
{
    void* item = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        TaskDetail::ImmediateItem& entry = m_immediate.Append(m_spare);
        entry.location = location;
        fill(entry);
        item = &entry;
    }
    // One event for however many posts come before the drain starts.
    m_poster->Wake();
    return item;
}

void* CUIMessageThreadPump::PostTask(const TaskLocation& location, ITask* task)
{
    return __Post(location, [task](TaskDetail::ImmediateItem& entry) { TaskDetail::SetTask(entry, task); });
}

void* CUIMessageThreadPump::PostCall(const TaskLocation& location, const boost::function<void()>& fn)
{
    return __Post(location, [&fn](TaskDetail::ImmediateItem& entry) { TaskDetail::SetCall(entry, fn); });
}

void* CUIMessageThreadPump::AddDelayTask(const TaskLocation& location, ITask* task, int delayMs)
{
    const TaskDetail::CDelayedTaskTable::Added added = m_delayed.Add(location, task, delayMs);
    BRANNIC_LOG_CONSOLE_AS(Trace::LEVEL_DISPLAY, "CUIMessageThreadPump::AddDelayTask", "Add Delay Task:%p",
                           static_cast<void*>(task));
    if (added.earliest)
    {
        // The timer belongs to the owning thread; others ask it through an event,
        // which arms for whatever is earliest when it is handled.
        if (__IsOwnerThread())
            __ArmForEarliest();
        else
            m_poster->Post([this] { __ArmForEarliest(); });
    }
    return added.handle;
}

void CUIMessageThreadPump::Quit()
{
    PostTask(TaskLocation{"ORLUTIL::CUIMessageThreadPump::Quit", "taskmanager/UIMessageThreadPump", __LINE__},
             new CUIQuitTask(this));
}

uint32_t CUIMessageThreadPump::GetThreadId()
{
    return m_threadId;
}

void CUIMessageThreadPump::SetPriority(int) {}

bool CUIMessageThreadPump::CancelTask(void* entry)
{
    ITask* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        found = TaskDetail::ClaimEntry(entry, {&m_immediate, &m_running});
    }
    // Released outside the lock: the task's destructor may post to this queue.
    return TaskDetail::ReleaseCancelled(found);
}

bool CUIMessageThreadPump::CancelDelayTask(void* handle)
{
    ITask* found = m_delayed.Remove(handle);
    if (found != nullptr)
        BRANNIC_LOG_CONSOLE_AS(Trace::LEVEL_DISPLAY, "CUIMessageThreadPump::CancelDelayTask", "Cancel Delay Task:%p",
                               static_cast<void*>(found));
    // The timer is left alone: when it fires it finds the next entry or none.
    return TaskDetail::ReleaseCancelled(found);
}

ITask* CUIMessageThreadPump::GetDelayTask()
{
    ITask* task = m_delayed.TakeEarliest();
    if (task != nullptr)
        BRANNIC_LOG_CONSOLE_AS(Trace::LEVEL_DISPLAY, "CUIMessageThreadPump::GetDelayTask", "Delete Delay Task:%p",
                               static_cast<void*>(task));
    return task;
}

bool CUIMessageThreadPump::__HasWork()
{
    if (m_windowGone.load())
        return false;
    if (!TaskDetail::CImmediateList::AtEnd(m_cursor))
        return true;
    std::lock_guard<std::mutex> hold(m_immediateLock);
    return !m_immediate.Empty();
}

void CUIMessageThreadPump::__Drain()
{
    if (m_windowGone.load())
        return;
    if (TaskDetail::CImmediateList::AtEnd(m_cursor))
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        // The batch before is done; while one of its tasks still runs (this is
        // a nested loop) its blocks wait in m_finished.
        m_finished.Splice(m_running);
        if (m_runDepth == 0)
            m_finished.Recycle(m_spare);
        m_running.Swap(m_immediate);
        m_cursor = m_running.Begin();
    }
    // The cursor is read afresh after every task: a nested loop inside the task
    // may have gone on with the batch, or taken a new one.
    const std::shared_ptr<bool> alive = m_alive;
    const int64_t started = m_clock->NowMs();
    bool ranOne = false;
    while (!TaskDetail::CImmediateList::AtEnd(m_cursor))
    {
        // Past the budget the rest of the batch waits for the next turn of the
        // loop (woken like any work); it still comes before later posts, since
        // a new batch is only taken once this one is at its end.
        if (ranOne && m_clock->NowMs() - started >= kDrainBudgetMs)
        {
            m_poster->Wake();
            return;
        }
        TaskDetail::ImmediateItem* item = TaskDetail::CImmediateList::Next(m_cursor);
        if (item == nullptr)
            break;
        ITask* task = item->task.exchange(nullptr);
        if (task == nullptr)
            continue;  // cancelled
        ranOne = true;
        ++m_runDepth;
        TaskDetail::RunTask(task);
        // The task may have ended the queue: nothing of `this` is touched then.
        if (!*alive)
            return;
        --m_runDepth;
        if (m_windowGone.load())
            return;
    }
    // A drain that went on with a batch took no new posts when it started, and
    // the wake event of a post made meanwhile may have been the one it ran in.
    if (__HasWork())
        m_poster->Wake();
}

void CUIMessageThreadPump::__OnTimer()
{
    for (;;)
    {
        if (m_windowGone.load())
            return;
        int64_t remaining = -1;  // time left for the earliest entry still waiting; -1: none
        ITask* due = m_delayed.TakeDue(remaining);
        if (due != nullptr)
            // Taking the due entry is this queue's GetDelayTask step; its line says so.
            BRANNIC_LOG_CONSOLE_AS(Trace::LEVEL_DISPLAY, "CUIMessageThreadPump::GetDelayTask", "Delete Delay Task:%p",
                                   static_cast<void*>(due));
        // Keep the timer armed for the next entry before running this one: a task
        // that runs a nested event loop (a modal dialog) still lets later delayed
        // tasks run inside it. Never early: a timer only fires once time is up.
        if (remaining < 0)
            m_poster->CancelTimer();
        else
            m_poster->ArmTimer(remaining);
        if (due == nullptr)
            return;
        TaskDetail::RunTask(due);
    }
}

void CUIMessageThreadPump::__ArmForEarliest()
{
    if (m_windowGone.load())
        return;
    const int64_t remaining = m_delayed.TimeToEarliest();
    if (remaining < 0)
        m_poster->CancelTimer();
    else
        m_poster->ArmTimer(remaining);
}

void CUIMessageThreadPump::__CloseWindow()
{
    m_windowGone.store(true);
    m_poster->CancelTimer();
}
}  // namespace ORLUTIL
