/*
 * Tracks the threads delivering through the gate. Enter admits a thread while the gate is open and
 * records one entry for each admission, Leave removes one entry and wakes waiters, and Close shuts
 * the gate and waits.
 */
#include "src/GUI/src/notify/NotifyGate.h"

#include <algorithm>

namespace NotifyNS
{
bool CNotifyGate::Enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open)
        return false;
    m_inside.push_back(std::this_thread::get_id());
    return true;
}

void CNotifyGate::Leave()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find(m_inside.begin(), m_inside.end(), std::this_thread::get_id());
        if (it != m_inside.end())
            m_inside.erase(it);
    }
    m_left.notify_all();
}

void CNotifyGate::Close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open = false;
    // Close waits until only the calling thread remains inside, so a thread closing during its own
    // delivery never waits for itself.
    m_left.wait(lock, [this] { return __OnlyCallerInside(); });
}

bool CNotifyGate::__OnlyCallerInside() const
{
    const std::thread::id self = std::this_thread::get_id();
    return std::all_of(m_inside.begin(), m_inside.end(),
                       [self](const std::thread::id& id) { return id == self; });
}
}  // namespace NotifyNS
