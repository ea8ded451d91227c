#include "brannic/taskmanager/UIMessageThreadPump.h"

#include "brannic/log/NamedLog.h"
#include "brannic/log/TraceLog.h"
#include "brannic/platform/ThreadPoster.h"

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
    : m_delayed(std::move(clock)),
      m_poster(new Platform::ThreadPoster()),
      m_owner(std::this_thread::get_id()),
      m_threadId(TaskDetail::CurrentThreadId())
{
    // The poster's events and timer live and die with m_poster, which this object
    // owns and destroys first thing: the raw pointer cannot outlive its target.
    m_poster->SetTimerHandler([this] { __OnTimer(); });
}

CUIMessageThreadPump::~CUIMessageThreadPump()
{
    m_windowGone.store(true);
    if (!__IsOwnerThread())
        BRANNIC_LOG_CONSOLE(Trace::LEVEL_ERROR, "ui queue destroyed off its own thread");
    // Drop the Qt side first: no event or timer of this queue can run from here on.
    m_poster.reset();

    std::deque<TaskItem> immediate;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        immediate.swap(m_immediate);
    }
    for (TaskItem& item : immediate)
        if (item.task != nullptr)
            item.task->Release();
    m_delayed.ReleaseAll();
}

void* CUIMessageThreadPump::PostTask(const TaskLocation& location, ITask* task)
{
    TaskItem* item = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        m_immediate.emplace_back(task, location, 0);
        item = &m_immediate.back();  // stays put: a deque moves nothing on push_back/pop_front
    }
    // One event per entry; each event runs the first entry, so a cancelled entry
    // leaves one spare event that then finds the next entry or nothing.
    m_poster->Post([this] { __RunOne(); });
    return item;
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
        for (TaskItem& item : m_immediate)
        {
            if (&item == entry)
            {
                // Left in place with no task, so the addresses of the others stay valid.
                found = item.task;
                item.task = nullptr;
                break;
            }
        }
    }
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

void CUIMessageThreadPump::__RunOne()
{
    if (m_windowGone.load())
        return;
    ITask* task = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        while (task == nullptr && !m_immediate.empty())
        {
            task = m_immediate.front().task;  // null: cancelled, its event runs the next one
            m_immediate.pop_front();
        }
    }
    if (task == nullptr)
        return;
    // The task may run a nested event loop that runs later entries, or even end
    // the queue: nothing of `this` is touched once it starts.
    TaskDetail::RunTask(task);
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
