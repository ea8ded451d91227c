/*
 * Maps queue names to slot indices in m_slots, and slot indices to queues in m_pumps; slots are
 * only ever added, so an index from SlotOf stays valid. Calls that change which queue a slot holds
 * take the lock exclusively, while posts, cancels and lookups take it shared and call the queue
 * under it. Quit, and the release of a task that has no queue to take it, run after the lock is
 * let go, on a reference moved out of its slot where one is needed.
 */
#include "brannic/taskmanager/MessagePumpManager.h"

#include <mutex>
#include <string_view>

#include "brannic/log/TraceLog.h"
#include "brannic/taskmanager/ThreadMessagePump.h"
#include "brannic/taskmanager/UIMessageThreadPump.h"

namespace ORLUTIL
{
CMessagePumpManager::~CMessagePumpManager() = default;

bool CMessagePumpManager::AddThreadPump(const char* name)
{
    auto pump = std::make_shared<CThreadMessagePump>();
    if (!pump->Init())
    {
        BRANNIC_LOG_CONSOLE(Trace::LEVEL_ERROR, "cannot start the thread of queue %s", name);
        return false;
    }
    return __Insert(name, std::move(pump));
}

bool CMessagePumpManager::AddUIPump(const char* name)
{
    return __Insert(name, std::make_shared<CUIMessageThreadPump>());
}

size_t CMessagePumpManager::__ReserveSlot(const char* name)
{
    // The transparent comparator lets a string_view search the map without building a std::string
    // for each lookup.
    auto it = m_slots.find(std::string_view(name));
    if (it != m_slots.end())
        return it->second;
    // A new name gets an empty cell at the end: the first name takes slot 0 and the next slot 1. A
    // removed name keeps its slot for a later queue of the same name.
    m_pumps.emplace_back();
    m_slots.emplace(name, m_pumps.size() - 1);
    return m_pumps.size() - 1;
}

IMessagePump* CMessagePumpManager::__Find(const char* name) const
{
    auto it = m_slots.find(std::string_view(name));
    // Null both for an unknown name and for a name whose slot is empty.
    return it == m_slots.end() ? nullptr : m_pumps[it->second].get();
}

bool CMessagePumpManager::__Insert(const char* name, std::shared_ptr<IMessagePump> pump)
{
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        std::shared_ptr<IMessagePump>& cell = m_pumps[__ReserveSlot(name)];
        // Only an empty slot takes the queue, so a name held by a live queue is refused.
        if (!cell)
        {
            cell = std::move(pump);
            return true;
        }
    }
    // The refused queue is quit after the lock is let go, so its shutdown never runs under the
    // registry's lock.
    pump->Quit();
    return false;
}

size_t CMessagePumpManager::SlotOf(const char* name)
{
    std::unique_lock<std::shared_mutex> hold(m_lock);
    return __ReserveSlot(name);
}

void CMessagePumpManager::RemovePump(const char* name)
{
    std::shared_ptr<IMessagePump> pump;
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        auto it = m_slots.find(std::string_view(name));
        if (it == m_slots.end() || !m_pumps[it->second])
            return;
        // Moving out empties the slot but keeps the name's slot, so slot users see null until a
        // new queue is added under that name.
        pump = std::move(m_pumps[it->second]);
    }
    pump->Quit();
}

void CMessagePumpManager::SetPriority(const char* name, int priority)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    if (IMessagePump* pump = __Find(name))
        pump->SetPriority(priority);
}

uint32_t CMessagePumpManager::GetThreadId(const char* name)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    IMessagePump* pump = __Find(name);
    return pump == nullptr ? 0 : pump->GetThreadId();
}

void CMessagePumpManager::StopAll()
{
    std::vector<std::shared_ptr<IMessagePump>> pumps;
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        for (auto& entry : m_slots)  // name order
            if (m_pumps[entry.second])
                pumps.push_back(std::move(m_pumps[entry.second]));
    }
    // Every queue is quit before any is dropped.
    for (auto& pump : pumps) pump->Quit();
    for (auto& pump : pumps) pump.reset();
}

void* CMessagePumpManager::PostTask(const char* name, const TaskLocation& location, ITask* task)
{
    {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        if (IMessagePump* pump = __Find(name))
            return pump->PostTask(location, task);
    }
    // Without a queue the registry owns the task, so it is released after the lock is let go.
    task->Release();
    return nullptr;
}

void* CMessagePumpManager::AddDelayTask(const char* name, const TaskLocation& location, ITask* task,
                                        int delayMs)
{
    {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        if (IMessagePump* pump = __Find(name))
            return pump->AddDelayTask(location, task, delayMs);
    }
    task->Release();
    return nullptr;
}

bool CMessagePumpManager::CancelTask(const char* name, void* entry)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    IMessagePump* pump = __Find(name);
    return pump != nullptr && pump->CancelTask(entry);
}

bool CMessagePumpManager::CancelDelayTask(const char* name, void* handle)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    IMessagePump* pump = __Find(name);
    return pump != nullptr && pump->CancelDelayTask(handle);
}

void* CMessagePumpManager::PostCallToSlot(size_t slot, const TaskLocation& location,
                                          const boost::function<void()>& fn)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    if (slot < m_pumps.size() && m_pumps[slot])
        return m_pumps[slot]->PostCall(location, fn);
    return nullptr;
}

void* CMessagePumpManager::AddDelayTaskToSlot(size_t slot, const TaskLocation& location, ITask* task,
                                              int delayMs)
{
    {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        if (slot < m_pumps.size() && m_pumps[slot])
            return m_pumps[slot]->AddDelayTask(location, task, delayMs);
    }
    task->Release();
    return nullptr;
}

bool CMessagePumpManager::CancelDelayTaskInSlot(size_t slot, void* handle)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    return slot < m_pumps.size() && m_pumps[slot] && m_pumps[slot]->CancelDelayTask(handle);
}
}  // namespace ORLUTIL
