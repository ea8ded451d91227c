/*
 * Runs one worker thread that takes queued events in order and calls each on the current handler.
 * The handler is called while a recursive lock is held, so SetHandler from another thread waits
 * for that call to finish, while SetHandler from inside a callback does not.
 */
#include "platform/merrow/engine/EventThread.h"

namespace merrow
{
// m_thread is declared last, so the queue, flags and handler exist before Run starts.
EventThread::EventThread() : m_thread([this] { Run(); }) {}

EventThread::~EventThread()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void EventThread::Post(Event event)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(std::move(event));
    }
    m_wake.notify_one();
}

void EventThread::SetHandler(nsStreamSDK::EventInterface* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_callMutex);
    m_handler = handler;
}

void EventThread::Run()
{
    for (;;)
    {
        Event event;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            // Waking with an empty queue can only mean quit, so events queued before the
            // destructor still run first.
            if (m_queue.empty())
                return;
            event = std::move(m_queue.front());
            m_queue.pop_front();
        }
        std::lock_guard<std::recursive_mutex> lock(m_callMutex);
        if (m_handler)
            event(*m_handler);
    }
}
}  // namespace merrow
