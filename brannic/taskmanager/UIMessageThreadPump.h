#pragma once
// The "ui" queue: no thread of its own. It belongs to the thread that created it
// and runs there from any Qt event loop of that thread: one posted event per
// immediate task, one precise one-shot timer for all delayed tasks.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "brannic/taskmanager/DelayedTaskTable.h"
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
    // On the owning thread. Throws std::runtime_error when no QCoreApplication exists.
    explicit CUIMessageThreadPump(std::shared_ptr<TaskDetail::IClock> clock = TaskDetail::PumpClock());
    // On the owning thread: every entry still queued is released unrun, and
    // events still queued for this queue are discarded.
    ~CUIMessageThreadPump() override;
    CUIMessageThreadPump(const CUIMessageThreadPump&) = delete;
    CUIMessageThreadPump& operator=(const CUIMessageThreadPump&) = delete;

    void* PostTask(const TaskLocation& location, ITask* task) override;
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
    void __RunOne();
    void __OnTimer();
    void __ArmForEarliest();
    void __CloseWindow();

    std::mutex m_immediateLock;
    std::deque<TaskItem> m_immediate;  // cancelled entries stay with a null task

    TaskDetail::CDelayedTaskTable m_delayed;

    std::unique_ptr<Platform::ThreadPoster> m_poster;
    std::thread::id m_owner;
    uint32_t m_threadId = 0;
    std::atomic<bool> m_windowGone{false};  // the quit task ran: nothing runs any more
};
}  // namespace ORLUTIL
