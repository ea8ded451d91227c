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

    std::deque<TaskItem*> immediate;
    std::multimap<int64_t, TaskItem*> delayed;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        immediate.swap(m_immediate);
    }
    {
        std::lock_guard<std::mutex> hold(m_delayedLock);
        delayed.swap(m_delayed);
    }
    for (TaskItem* item : immediate)
        TaskDetail::DropEntry(item);
    for (auto& entry : delayed)
        TaskDetail::DropEntry(entry.second);
}

void* CUIMessageThreadPump::PostTask(const TaskLocation& location, ITask* task)
{
    TaskItem* item = new TaskItem(task, location, 0);
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        m_immediate.push_back(item);
    }
    // One event per entry; each event runs the first entry, so a cancelled entry
    // leaves one spare event that then finds the next entry or nothing.
    m_poster->Post([this] { __RunOne(); });
    return item;
}

void* CUIMessageThreadPump::AddDelayTask(const TaskLocation& location, ITask* task, int delayMs)
{
    const uint64_t id = TaskDetail::NextDelayedTaskId();
    TaskItem* item = new TaskItem(task, location, id);
    bool earliest = false;
    {
        std::lock_guard<std::mutex> hold(m_delayedLock);
        auto it = m_delayed.emplace(TaskDetail::DueTime(m_clock->NowMs(), delayMs), item);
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

uint32_t CUIMessageThreadPump::GetThreadId() { return m_threadId; }

void CUIMessageThreadPump::SetPriority(int) {}

bool CUIMessageThreadPump::CancelTask(void* entry)
{
    TaskItem* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        auto it = std::find(m_immediate.begin(), m_immediate.end(), static_cast<TaskItem*>(entry));
        if (it == m_immediate.end())
            return false;
        found = *it;
        m_immediate.erase(it);
    }
    TaskDetail::DropEntry(found);
    return true;
}

bool CUIMessageThreadPump::CancelDelayTask(void* handle)
{
    const uint64_t id = TaskDetail::IdFromHandle(handle);
    if (id == 0)
        return false;
    TaskItem* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_delayedLock);
        for (auto it = m_delayed.begin(); it != m_delayed.end(); ++it)
        {
            if (it->second->id == id)
            {
                found = it->second;
                BRANNIC_LOG_CONSOLE(Trace::LEVEL_DISPLAY, "Cancel Delay Task:%p", static_cast<void*>(found->task));
                m_delayed.erase(it);
                break;
            }
        }
    }
    if (found == nullptr)
        return false;
    // The timer is left alone: when it fires it finds the next entry or none.
    TaskDetail::DropEntry(found);
    return true;
}

TaskItem* CUIMessageThreadPump::GetDelayTask()
{
    std::lock_guard<std::mutex> hold(m_delayedLock);
    if (m_delayed.empty())
        return nullptr;
    TaskItem* item = m_delayed.begin()->second;
    m_delayed.erase(m_delayed.begin());
    BRANNIC_LOG_CONSOLE(Trace::LEVEL_DISPLAY, "Delete Delay Task:%p", static_cast<void*>(item->task));
    return item;
}

void CUIMessageThreadPump::__RunOne()
{
    if (m_windowGone.load())
        return;
    TaskItem* item = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_immediateLock);
        if (m_immediate.empty())
            return;
        item = m_immediate.front();
        m_immediate.pop_front();
    }
    // The task may run a nested event loop that runs later entries, or even end
    // the queue: nothing of `this` is touched once it starts.
    TaskDetail::RunEntry(item);
}

void CUIMessageThreadPump::__OnTimer()
{
    for (;;)
    {
        if (m_windowGone.load())
            return;
        TaskItem* due = nullptr;
        int64_t remaining = -1;  // time left for the earliest entry still waiting; -1: none
        {
            std::lock_guard<std::mutex> hold(m_delayedLock);
            const int64_t now = m_clock->NowMs();
            if (!m_delayed.empty() && m_delayed.begin()->first <= now)
            {
                due = m_delayed.begin()->second;
                m_delayed.erase(m_delayed.begin());
                BRANNIC_LOG_CONSOLE(Trace::LEVEL_DISPLAY, "Delete Delay Task:%p", static_cast<void*>(due->task));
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
        TaskDetail::RunEntry(due);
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
