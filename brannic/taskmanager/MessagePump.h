#pragma once
// The abstract queue that the registry reaches both queue kinds through.
#include <cstdint>

#include "brannic/taskmanager/Task.h"

namespace ORLUTIL
{
class IMessagePump
{
public:
    virtual ~IMessagePump() = default;
    // Queues the task to run as soon as possible, in posting order; takes
    // ownership. Returns the entry's address.
    virtual void* PostTask(const TaskLocation& location, ITask* task) = 0;
    // Queues the task to run once delayMs have passed; takes ownership. Returns
    // the delayed-task handle (a sequence number, never null).
    // Queues a function object as PostTask does with a task holding a copy of
    // it. A queue may keep the copy in its own entry instead of a task object of
    // its own; by default it is wrapped in one.
    virtual void* PostCall(const TaskLocation& location, const boost::function<void()>& fn)
    {
        return PostTask(location, new TaskNS::CMethodCall(fn));
    }
    virtual void* AddDelayTask(const TaskLocation& location, ITask* task, int delayMs) = 0;
    virtual void Quit() = 0;
    virtual uint32_t GetThreadId() = 0;
    virtual void SetPriority(int priority) = 0;
    // True only when the entry was still queued; its task is then released unrun.
    virtual bool CancelTask(void* entry) = 0;
    virtual bool CancelDelayTask(void* handle) = 0;
};
}  // namespace ORLUTIL
