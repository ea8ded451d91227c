#pragma once
// The one thread that calls the event handler: events are queued in the order
// they happen and delivered one at a time. Replacing the handler waits for a
// delivery in progress, so after SetHandler returns the old handler is never
// called again; on the event thread itself (from inside a callback) it does not
// wait.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/merrow/StreamSDK.h"

namespace merrow
{
class EventThread
{
public:
    using Event = std::function<void(nsStreamSDK::EventInterface&)>;

    EventThread();
    // Delivers what is queued, then ends the thread.
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    void Post(Event event);
    void SetHandler(nsStreamSDK::EventInterface* handler);

private:
    void Run();

    std::recursive_mutex m_callMutex;  // held while a handler runs
    nsStreamSDK::EventInterface* m_handler = nullptr;

    std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::deque<Event> m_queue;
    bool m_quit = false;
    std::thread m_thread;
};
}  // namespace merrow
