#pragma once
// The delayed entries of one queue, ordered by due time, as both queue kinds
// keep them: added under a lock, cancelled by handle, taken once due. The table
// only hands tasks out; running them, releasing a cancelled one and the log
// lines stay with the queue (never under the table's lock, since a task's
// destructor may post to the same queue).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "brannic/taskmanager/PumpEnvironment.h"
#include "brannic/taskmanager/Task.h"

namespace ORLUTIL
{
namespace TaskDetail
{
class CDelayedTaskTable
{
public:
    // Null takes the steady clock.
    explicit CDelayedTaskTable(std::shared_ptr<IClock> clock);
    CDelayedTaskTable(const CDelayedTaskTable&) = delete;
    CDelayedTaskTable& operator=(const CDelayedTaskTable&) = delete;

    struct Added
    {
        void* handle;   // what AddDelayTask gives out
        bool earliest;  // the entry is now the first to fall due
    };
    // Takes ownership of the task.
    Added Add(const TaskLocation& location, ITask* task, int delayMs);

    // Takes the entry with this handle out; null when none is queued (ran,
    // cancelled, or never given).
    ITask* Remove(void* handle);

    // Takes the earliest entry out, due or not; null when there is none.
    ITask* TakeEarliest();

    // Takes the earliest entry out when it is due (else null). `nextInMs` gets
    // the time left until the earliest entry still waiting falls due (0 when it
    // already has), -1 when none waits.
    ITask* TakeDue(int64_t& nextInMs);

    // Time left until the earliest entry falls due (0 when it already has), -1
    // when there is none.
    int64_t TimeToEarliest() const;

    // Releases every entry, unrun, outside the lock.
    void ReleaseAll();

private:
    std::shared_ptr<IClock> m_clock;
    mutable std::mutex m_lock;
    std::multimap<int64_t, TaskItem> m_entries;  // due time -> entry; equal times keep posting order
};

// What a cancel ends with: the task found (if any) is released unrun, and the
// answer is whether there was one. Called without any queue lock held.
inline bool ReleaseCancelled(ITask* found)
{
    if (found == nullptr)
        return false;
    found->Release();
    return true;
}
}  // namespace TaskDetail
}  // namespace ORLUTIL
