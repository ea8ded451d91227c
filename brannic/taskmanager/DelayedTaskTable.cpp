/*
 * Keeps delayed tasks in a multimap keyed by due time in milliseconds, so the first entry is
 * always the next to fall due, and every method takes the one mutex. Handles wrap a sequence
 * number, which Remove matches by walking the entries, since the map is ordered by time, not by
 * id.
 */
#include "brannic/taskmanager/DelayedTaskTable.h"

#include <algorithm>

namespace ORLUTIL
{
namespace TaskDetail
{
CDelayedTaskTable::CDelayedTaskTable(std::shared_ptr<IClock> clock)
    : m_clock(clock ? std::move(clock) : SteadyClock())
{
}

CDelayedTaskTable::Added CDelayedTaskTable::Add(const TaskLocation& location, ITask* task, int delayMs)
{
    const uint64_t id = NextDelayedTaskId();
    bool earliest = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_entries.emplace(DueTime(m_clock->NowMs(), delayMs), TaskItem(task, location, id));
        earliest = it == m_entries.begin();
    }
    return Added{HandleFromId(id), earliest};
}

ITask* CDelayedTaskTable::Remove(void* handle)
{
    const uint64_t id = IdFromHandle(handle);
    if (id == 0)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    {
        if (it->second.id == id)
        {
            ITask* found = it->second.task;
            m_entries.erase(it);
            return found;
        }
    }
    return nullptr;
}

ITask* CDelayedTaskTable::TakeEarliest()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_entries.empty())
        return nullptr;
    ITask* task = m_entries.begin()->second.task;
    m_entries.erase(m_entries.begin());
    return task;
}

ITask* CDelayedTaskTable::TakeDue(int64_t& nextInMs)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Example: with the earliest entry due at 1000, another at 1500 and now at 1200, the first is
    // taken and nextInMs becomes 300.
    nextInMs = -1;
    if (m_entries.empty())
        return nullptr;
    const int64_t now = m_clock->NowMs();
    ITask* due = nullptr;
    if (m_entries.begin()->first <= now)
    {
        due = m_entries.begin()->second.task;
        m_entries.erase(m_entries.begin());
    }
    if (!m_entries.empty())
        nextInMs = std::max<int64_t>(0, m_entries.begin()->first - now);
    return due;
}

int64_t CDelayedTaskTable::TimeToEarliest() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_entries.empty())
        return -1;
    return std::max<int64_t>(0, m_entries.begin()->first - m_clock->NowMs());
}

void CDelayedTaskTable::ReleaseAll()
{
    std::multimap<int64_t, TaskItem> entries;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapping under the lock and releasing after it keeps the lock free while tasks are
        // destroyed, since a destructor may add to this same table.
        entries.swap(m_entries);
    }
    for (auto& entry : entries) entry.second.task->Release();
}
}  // namespace TaskDetail
}  // namespace ORLUTIL
