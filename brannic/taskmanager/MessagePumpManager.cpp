#include "brannic/taskmanager/MessagePumpManager.h"

#include <mutex>
#include <string_view>
#include <vector>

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

bool CMessagePumpManager::__Insert(const char* name, std::shared_ptr<IMessagePump> pump)
{
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        if (m_pumps.find(std::string_view(name)) == m_pumps.end())
        {
            m_pumps.emplace(name, std::move(pump));
            return true;
        }
    }
    pump->Quit();
    return false;
}

void CMessagePumpManager::RemovePump(const char* name)
{
    std::shared_ptr<IMessagePump> pump;
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        auto it = m_pumps.find(std::string_view(name));
        if (it == m_pumps.end())
            return;
        pump = std::move(it->second);
        m_pumps.erase(it);
    }
    pump->Quit();
}

void CMessagePumpManager::SetPriority(const char* name, int priority)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    auto it = m_pumps.find(std::string_view(name));
    if (it != m_pumps.end())
        it->second->SetPriority(priority);
}

uint32_t CMessagePumpManager::GetThreadId(const char* name)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    auto it = m_pumps.find(std::string_view(name));
    return it == m_pumps.end() ? 0 : it->second->GetThreadId();
}

void CMessagePumpManager::StopAll()
{
    std::vector<std::shared_ptr<IMessagePump>> pumps;
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        for (auto& entry : m_pumps) pumps.push_back(std::move(entry.second));
        m_pumps.clear();
    }
    for (auto& pump : pumps) pump->Quit();
    for (auto& pump : pumps) pump.reset();
}

void* CMessagePumpManager::PostTask(const char* name, const TaskLocation& location, ITask* task)
{
    {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        auto it = m_pumps.find(std::string_view(name));
        if (it != m_pumps.end())
            return it->second->PostTask(location, task);
    }
    task->Release();
    return nullptr;
}

void* CMessagePumpManager::AddDelayTask(const char* name, const TaskLocation& location, ITask* task,
                                        int delayMs)
{
    {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        auto it = m_pumps.find(std::string_view(name));
        if (it != m_pumps.end())
            return it->second->AddDelayTask(location, task, delayMs);
    }
    task->Release();
    return nullptr;
}

bool CMessagePumpManager::CancelTask(const char* name, void* entry)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    auto it = m_pumps.find(std::string_view(name));
    return it != m_pumps.end() && it->second->CancelTask(entry);
}

bool CMessagePumpManager::CancelDelayTask(const char* name, void* handle)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    auto it = m_pumps.find(std::string_view(name));
    return it != m_pumps.end() && it->second->CancelDelayTask(handle);
}
}  // namespace ORLUTIL
