#pragma once
// The pieces both queue kinds share: the task object, where it was posted, the
// queued entry. Internal to the library: callers only post boost::function
// objects through CTaskManager, which wraps them here.
#include <boost/function.hpp>
#include <cstdint>

namespace ORLUTIL
{
class ITask
{
public:
    virtual ~ITask() = default;
    virtual void Run() = 0;
    // Destroys the object. Called exactly once, whether or not Run was.
    virtual void Release() = 0;
};

namespace TaskNS
{
template <class T>
class CBaseTaskT : public ITask
{
public:
    void Release() override { delete static_cast<T*>(this); }
};

class CMethodCall : public CBaseTaskT<CMethodCall>
{
public:
    explicit CMethodCall(const boost::function<void()>& fn) : m_fn(fn) {}
    void Run() override
    {
        if (!m_fn.empty())
            m_fn();
    }

private:
    boost::function<void()> m_fn;
};

// A posted function object built in storage that its queue owns (a queued
// entry): Release ends it in place and frees nothing, so the post costs no
// allocation of its own.
class CInlineCall final : public CMethodCall
{
public:
    using CMethodCall::CMethodCall;
    void Release() override { this->~CInlineCall(); }
};
}  // namespace TaskNS

// Where a task was posted. Every poster names itself with string literals, so
// the texts are kept as pointers: a post costs no string copies.
struct TaskLocation
{
    const char* function = "";
    const char* file = "";
    int line = 0;
};

// One queued entry, owned by its queue until its task has run or been released.
// Queues keep entries by value (one allocation per post fewer); an entry whose
// task was cancelled stays in place with a null task until it is reached.
struct TaskItem
{
    TaskItem(ITask* t, const TaskLocation& l, uint64_t i) : task(t), location(l), id(i) {}
    ITask* task;
    TaskLocation location;
    uint64_t id;  // delayed entries: the handle given out; immediate entries: 0
};

namespace TaskDetail
{
// Delayed-task handles: one process-wide sequence (first value 1), so a handle is
// never given twice and a stale one can never cancel an unrelated later task, as
// an entry address could once the memory is reused.
uint64_t NextDelayedTaskId();

inline void* HandleFromId(uint64_t id)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}
inline uint64_t IdFromHandle(void* handle)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

// Runs a task: Run, then Release. Nothing of the queue is touched, so the
// queue may be gone once the task returns.
inline void RunTask(ITask* task)
{
    task->Run();
    task->Release();
}

// When a task posted now with `delayMs` falls due. The clock counts whole
// milliseconds, so a positive delay gets one more: a post late in one
// millisecond must not run up to a millisecond early. Zero and negative delays
// are due at once.
inline int64_t DueTime(int64_t nowMs, int delayMs)
{
    return nowMs + delayMs + (delayMs > 0 ? 1 : 0);
}

// Kernel id of the calling thread (what the log lines print).
uint32_t CurrentThreadId();
}  // namespace TaskDetail
}  // namespace ORLUTIL
