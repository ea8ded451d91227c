#pragma once
// The registry of queues by name between the task manager and the queues.
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "brannic/taskmanager/MessagePump.h"

namespace ORLUTIL
{
class CMessagePumpManager
{
public:
    CMessagePumpManager() = default;
    // Drops the references to the queues without telling them to quit.
    virtual ~CMessagePumpManager();
    CMessagePumpManager(const CMessagePumpManager&) = delete;
    CMessagePumpManager& operator=(const CMessagePumpManager&) = delete;

    // Creates a worker queue, whose thread starts now. False when the name is
    // taken (the new queue is quit and dropped) or the thread cannot start (an
    // ERROR line; nothing is registered).
    virtual bool AddThreadPump(const char* name);
    // Creates a queue that belongs to the calling thread. False when the name is taken.
    virtual bool AddUIPump(const char* name);
    virtual void RemovePump(const char* name);
    virtual void SetPriority(const char* name, int priority);
    virtual uint32_t GetThreadId(const char* name);
    // Quits every queue (in name order), then drops them; each is destroyed with
    // its last reference, on the calling thread.
    virtual void StopAll();
    // Null when no queue has the name; the task is then released unrun.
    virtual void* PostTask(const char* name, const TaskLocation& location, ITask* task);
    virtual void* AddDelayTask(const char* name, const TaskLocation& location, ITask* task, int delayMs);
    virtual bool CancelTask(const char* name, void* entry);
    virtual bool CancelDelayTask(const char* name, void* handle);

    // The slot of a name, reserved now if the name has none: a poster that
    // resolves its queue names once posts through slots without a lookup per
    // post. A name keeps its slot for the registry's life, queue or not.
    size_t SlotOf(const char* name);
    // As the calls by name, for a slot from SlotOf. PostCallToSlot posts a copy
    // of the function (IMessagePump::PostCall); when the slot has no queue it
    // returns null and copies nothing.
    void* PostCallToSlot(size_t slot, const TaskLocation& location, const boost::function<void()>& fn);
    void* AddDelayTaskToSlot(size_t slot, const TaskLocation& location, ITask* task, int delayMs);
    bool CancelDelayTaskInSlot(size_t slot, void* handle);

protected:
    bool __Insert(const char* name, std::shared_ptr<IMessagePump> pump);

private:
    // Lookups keep the lock shared while they call the queue (no call blocks), so
    // StopAll, which takes it exclusively, holds the last reference of every queue
    // once every slot is empty: each queue ends on the thread that stops it, the
    // owning thread for "ui". glibc's reader-writer lock prefers readers, so a
    // released task's destructor that posts again cannot deadlock.
    std::shared_mutex m_lock;
    // Names map to slots; a slot's queue is null while no queue has that name.
    size_t __ReserveSlot(const char* name);
    IMessagePump* __Find(const char* name) const;
    std::map<std::string, size_t, std::less<>> m_slots;
    std::vector<std::shared_ptr<IMessagePump>> m_pumps;  // by slot
};
}  // namespace ORLUTIL
