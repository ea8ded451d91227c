#pragma once
// Runs one callback once, a given number of milliseconds after Start, on a
// queue of the task manager. Start again replaces the pending call, so a
// callback that re-arms its own timer makes a periodic timer whose period starts
// when the callback runs. Used from the thread of its queue only ("ui" for
// every timer of the program); takes no lock.
#include <boost/function.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "src/logic/network/AppTaskManager.h"

namespace NetNS
{
class CDelayedCallTimer
{
public:
    // Interval 1000 ms, queue "ui", no callback. Timers are built during static
    // initialisation, before the task manager runs; they post only once it does.
    explicit CDelayedCallTimer(ORLUTIL::CTaskManager& manager = AppTaskManager());
    // Cancels the pending call.
    ~CDelayedCallTimer();
    CDelayedCallTimer(const CDelayedCallTimer&) = delete;
    CDelayedCallTimer& operator=(const CDelayedCallTimer&) = delete;

    // Both take effect at the next Start.
    void SetInterval(int ms) { m_interval = ms; }
    void SetCallback(const boost::function<void()>& fn) { m_callback = fn; }

    // Does nothing until the task manager runs. Cancels a pending call, then
    // posts a copy of the callback (when one is set) to run after the interval.
    void Start();
    // Cancels the pending call, if any (nothing once the manager has stopped).
    void Stop();

    bool IsPending() const { return m_pending->handle != nullptr; }

private:
    typedef void* (ORLUTIL::CTaskManager::*PostFn)(const boost::function<void()>&, int);
    typedef void (ORLUTIL::CTaskManager::*CancelFn)(void*);

    // The posted call clears the handle when it runs, so a later Stop cannot
    // cancel an unrelated task that happens to reuse the handle's value. The
    // call holds this weakly: it outlives a destroyed timer harmlessly.
    struct Pending
    {
        void* handle = nullptr;
        uint64_t serial = 0;  // of the call the handle belongs to
    };

    void __BindThread();
    void __Cancel();

    ORLUTIL::CTaskManager& m_manager;
    int m_interval = 1000;
    boost::function<void()> m_callback;
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
    std::string m_queue = "ui";
    PostFn m_post = nullptr;
    CancelFn m_cancel = nullptr;
};
}  // namespace NetNS
