#include "brannic/taskmanager/UIMessageThreadPump.h"

#include <algorithm>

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
    : m_clock(clock ? std::move(clock) : TaskDetail::SteadyClock()),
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
    std::multimap<int64_t, TaskItem> delayed;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        immediate.swap(m_immediate);
    }
    {
        std::lock_guard<std::mutex> hold(m_delayedLock);
        delayed.swap(m_delayed);
    }
    for (TaskItem& item : immediate)
        if (item.task != nullptr)
            item.task->Release();
    for (auto& entry : delayed) entry.second.task->Release();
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
    const uint64_t id = TaskDetail::NextDelayedTaskId();
    bool earliest = false;
    {
        std::lock_guard<std::mutex> hold(m_delayedLock);
        auto it =
            m_delayed.emplace(TaskDetail::DueTime(m_clock->NowMs(), delayMs), TaskItem(task, location, id));
        earliest = it == m_delayed.begin();
        BRANNIC_LOG_CONSOLE(Trace::LEVEL_DISPLAY, "Add Delay Task:%p", static_cast<void*>(task));
    }
    if (earliest)
    {
        // The timer belongs to the owning thread; others ask it through an event,
        // which arms for whatever is earliest when it is handled.
        if (__IsOwnerThread())
            __ArmForEarliest();
        else
            m_poster->Post([this] { __ArmForEarliest(); });
    }
    return TaskDetail::HandleFromId(id);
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
    if (found == nullptr)
        return false;
    found->Release();
    return true;
}

bool CUIMessageThreadPump::CancelDelayTask(void* handle)
{
    const uint64_t id = TaskDetail::IdFromHandle(handle);
    if (id == 0)
        return false;
    ITask* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_delayedLock);
        for (auto it = m_delayed.begin(); it != m_delayed.end(); ++it)
        {
            if (it->second.id == id)
            {
                found = it->second.task;
                BRANNIC_LOG_CONSOLE(Trace::LEVEL_DISPLAY, "Cancel Delay Task:%p", static_cast<void*>(found));
                m_delayed.erase(it);
                break;
            }
        }
    }
    if (found == nullptr)
        return false;
    // The timer is left alone: when it fires it finds the next entry or none.
    found->Release();
    return true;
}

ITask* CUIMessageThreadPump::GetDelayTask()
{
    std::lock_guard<std::mutex> hold(m_delayedLock);
    if (m_delayed.empty())
        return nullptr;
    ITask* task = m_delayed.begin()->second.task;
    m_delayed.erase(m_delayed.begin());
    BRANNIC_LOG_CONSOLE(Trace::LEVEL_DISPLAY, "Delete Delay Task:%p", static_cast<void*>(task));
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
        ITask* due = nullptr;
        int64_t remaining = -1;  // time left for the earliest entry still waiting; -1: none
        {
            std::lock_guard<std::mutex> hold(m_delayedLock);
            const int64_t now = m_clock->NowMs();
            if (!m_delayed.empty() && m_delayed.begin()->first <= now)
            {
                due = m_delayed.begin()->second.task;
                m_delayed.erase(m_delayed.begin());
                BRANNIC_LOG_CONSOLE(Trace::LEVEL_DISPLAY, "Delete Delay Task:%p", static_cast<void*>(due));
            }
            if (!m_delayed.empty())
                remaining = std::max<int64_t>(0, m_delayed.begin()->first - now);
        }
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
    int64_t remaining = -1;
    {
        std::lock_guard<std::mutex> hold(m_delayedLock);
        if (!m_delayed.empty())
            remaining = std::max<int64_t>(0, m_delayed.begin()->first - m_clock->NowMs());
    }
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
