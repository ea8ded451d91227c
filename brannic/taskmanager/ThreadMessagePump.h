#pragma once
// A queue served by a thread of its own: immediate tasks in posting order, then
// delayed tasks as they fall due. The thread sleeps on a condition variable,
// without a time limit when no delayed task waits and otherwise until the
// earliest one is due.
#include <atomic>
#include <condition_variable>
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
class CThreadMessagePump : public IMessagePump
{
public:
    explicit CThreadMessagePump(std::shared_ptr<TaskDetail::IClock> clock = TaskDetail::PumpClock());
    // Releases every entry left, unrun. Quits first when the thread still runs.
    ~CThreadMessagePump() override;
    CThreadMessagePump(const CThreadMessagePump&) = delete;
    CThreadMessagePump& operator=(const CThreadMessagePump&) = delete;

    // Starts the serving thread. False when it cannot start: posts are then
    // queued and never run.
    bool Init();

    void* PostTask(const TaskLocation& location, ITask* task) override;
    // Keeps the copy of the function in the entry itself: no allocation per post.
    void* PostCall(const TaskLocation& location, const boost::function<void()>& fn) override;
    void* AddDelayTask(const TaskLocation& location, ITask* task, int delayMs) override;
    // Queues the quit task behind everything posted so far and waits for the
    // thread to end. Must not be called on the queue's own thread.
    void Quit() override;
    uint32_t GetThreadId() override;
    void SetPriority(int priority) override;
    bool CancelTask(void* entry) override;
    bool CancelDelayTask(void* handle) override;

private:
    friend class CThreadQuitTask;

    void __Loop();
    void __Signal();
    // Waits until signalled (consuming the signal) or, with waitMs >= 0, until
    // that many milliseconds have passed.
    void __Wait(int64_t waitMs);
    // Moves every queued immediate entry into the running batch in one hold of
    // the lock; false when there was none.
    bool __TakeBatch();
    // Appends an entry and wakes the worker when it sleeps; `fill` sets the entry's task.
    template <class Fill>
    void* __Post(const TaskLocation& location, Fill fill);

    // Guards both immediate lists (their structure; entries are claimed through
    // their atomic task), their spare blocks and the wake flag. Never held together with the delayed
    // table's lock, and no task runs while either is held.
    alignas(64) std::mutex m_immediateLock;
    // The worker sleeps on m_wake: only then does a post need to wake it. The post
    // that wakes it clears the flag, so one burst signals once.
    bool m_waiting = false;
    TaskDetail::CImmediateList m_immediate;  // posted, not yet taken by the worker
    // Taken by the worker, run in order without the lock. Entries keep their
    // addresses (a swap moves no entry), so handles stay valid.
    TaskDetail::CImmediateList m_running;
    TaskDetail::CImmediateList::Pool m_spare;
    std::condition_variable m_wake;
    // An auto-reset event: a post while the worker is busy is not lost. Written
    // and read under m_immediateLock.
    std::atomic<bool> m_signalled{false};

    alignas(64) TaskDetail::CDelayedTaskTable m_delayed;

    std::thread m_thread;
    std::atomic<uint32_t> m_threadId{0};
    bool m_quit = false;  // written by the quit task, read by the loop, both on the worker
    bool m_hadThread = false;
};
}  // namespace ORLUTIL
