#pragma once
// The "ui" queue: no thread of its own. It belongs to the thread that created it
// and runs there from any Qt event loop of that thread. Immediate tasks: one
// posted event wakes a drain of everything queued up to then, in posting order
// (a burst of posts costs one event, not one each); delayed tasks: one precise
// one-shot timer for all of them.
//
// A drain stops once it has run for kDrainBudgetMs and wakes itself again for
// the rest of its batch: the event loop paints and takes input in between, so
// a burst of heavy tasks never holds the thread for longer than about a frame.
// The rest of the batch still runs before anything posted after it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "brannic/taskmanager/DelayedTaskTable.h"
#include "brannic/taskmanager/ImmediateList.h"
#include "brannic/taskmanager/MessagePump.h"
#include "brannic/taskmanager/PumpEnvironment.h"

namespace ORLUTIL
{
namespace Platform
{
class ThreadPoster;
}

class CUIMessageThreadPump : public IMessagePump
{
public:
    // A drain that has run this long hands the rest of its batch to the next
    // turn of the event loop (at least one task runs per turn).
    static constexpr int64_t kDrainBudgetMs = 5;

    // On the owning thread. Throws std::runtime_error when no QCoreApplication exists.
    explicit CUIMessageThreadPump(std::shared_ptr<TaskDetail::IClock> clock = TaskDetail::PumpClock());
    // On the owning thread: every entry still queued is released unrun, and
    // events still queued for this queue are discarded.
    ~CUIMessageThreadPump() override;
    CUIMessageThreadPump(const CUIMessageThreadPump&) = delete;
    CUIMessageThreadPump& operator=(const CUIMessageThreadPump&) = delete;

    void* PostTask(const TaskLocation& location, ITask* task) override;
    // Keeps the copy of the function in the entry itself: no allocation per post.
    void* PostCall(const TaskLocation& location, const boost::function<void()>& fn) override;
    void* AddDelayTask(const TaskLocation& location, ITask* task, int delayMs) override;
    // Queues the quit task like any task; once it has run, nothing more runs.
    void Quit() override;
    uint32_t GetThreadId() override;
    void SetPriority(int priority) override;
    bool CancelTask(void* entry) override;
    bool CancelDelayTask(void* handle) override;

    // Takes the earliest delayed entry's task out (null when there is none).
    ITask* GetDelayTask();

private:
    friend class CUIQuitTask;

    bool __IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }
    template <class Fill>
    void* __Post(const TaskLocation& location, Fill fill);
    // Owning thread: runs the batch being run to its end, taking in first
    // whatever was posted when the last batch was done.
    void __Drain();
    // Owning thread: a batch entry not yet taken, or posts not yet taken.
    bool __HasWork();
    void __OnTimer();
    void __ArmForEarliest();
    void __CloseWindow();

    // Guards the structure of the lists below and their spare blocks; entries
    // are claimed through their atomic task (the drain to run it, a cancel to
    // drop it). No task runs while it is held.
    std::mutex m_immediateLock;
    TaskDetail::CImmediateList m_immediate;  // posted, not yet taken by a drain
    // The batch being run, read through m_cursor on the owning thread. A task
    // may run a nested event loop (a modal dialog) whose drain goes on from the
    // cursor, so the batch is finished by whichever drain gets there.
    TaskDetail::CImmediateList m_running;
    TaskDetail::CImmediateList::Cursor m_cursor;
    // Batches finished while a task of them still runs (inside a nested loop):
    // its posted function lives in its entry, so the blocks are reused only once
    // no task runs any more.
    TaskDetail::CImmediateList m_finished;
    TaskDetail::CImmediateList::Pool m_spare;
    int m_runDepth = 0;  // owning thread: tasks of this queue running (nested loops count deeper)
    // Cleared when the queue dies; a drain holds a copy and stops at once when
    // a task it ran ended the queue.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    TaskDetail::CDelayedTaskTable m_delayed;
    std::shared_ptr<TaskDetail::IClock> m_clock;  // times a drain against its budget

    std::unique_ptr<Platform::ThreadPoster> m_poster;
    std::thread::id m_owner;
    uint32_t m_threadId = 0;
    std::atomic<bool> m_windowGone{false};  // the quit task ran: nothing runs any more
};
}  // namespace ORLUTIL
