/*
 * Schedules one callback at a time on a task-manager queue, keeping its handle in a shared Pending
 * record so that Stop and Start can cancel it. Each Start bumps a serial. The posted task clears
 * the handle only while its serial is still current, and it holds the record weakly so that a
 * destroyed timer is never touched.
 */
#include "src/logic/network/DelayedCallTimer.h"

namespace NetNS
{
CDelayedCallTimer::CDelayedCallTimer(ORLUTIL::CTaskManager& manager) : m_manager(manager)
{
    __BindThread();
}

CDelayedCallTimer::~CDelayedCallTimer()
{
    __Cancel();
}

void CDelayedCallTimer::__BindThread()
{
    // The queue name picks the post and cancel members once, at construction; any name other than
    // "compute" uses the "ui" queue.
    if (m_queue == "compute")
    {
        m_post = &ORLUTIL::CTaskManager::ComputeCallEx;
        m_cancel = &ORLUTIL::CTaskManager::ComputeCancelCallEx;
    }
    else
    {
        m_post = &ORLUTIL::CTaskManager::UICallEx;
        m_cancel = &ORLUTIL::CTaskManager::UICancelCallEx;
    }
}

void CDelayedCallTimer::Start()
{
    if (!ORLUTIL::CTaskManager::bIsInit)
        return;
    __Cancel();
    if (m_callback.empty())
        return;
    // A call posted by an earlier Start keeps its old serial, so when it runs it leaves the new
    // handle alone.
    const uint64_t serial = ++m_pending->serial;
    const std::weak_ptr<Pending> weak = m_pending;
    // Copied so that a later SetCallback does not change the call already posted.
    const boost::function<void()> callback = m_callback;
    m_pending->handle = (m_manager.*m_post)(
        [weak, serial, callback] {
            if (const std::shared_ptr<Pending> pending = weak.lock(); pending && pending->serial == serial)
                pending->handle = nullptr;
            callback();
        },
        m_interval);
}

void CDelayedCallTimer::Stop()
{
    __Cancel();
}

void CDelayedCallTimer::__Cancel()
{
    // Before Init, or with nothing pending, there is nothing to cancel.
    if (!ORLUTIL::CTaskManager::bIsInit || m_pending->handle == nullptr)
        return;
    (m_manager.*m_cancel)(m_pending->handle);
    m_pending->handle = nullptr;
}
}  // namespace NetNS
