#pragma once
// Lets a subscriber's destruction wait for deliveries that other threads are
// still running into it. A signal keeps calling a slot that a raise on another
// thread has already picked up, even after the connection is cut; without this
// the subscriber (and the owner's handler) could be used after it was freed.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace NotifyNS
{
class CNotifyGate
{
public:
    // false once the gate is closed: the delivery must not reach the subscriber.
    bool Enter();
    void Leave();
    // Refuses later deliveries and waits until those running on other threads
    // have left. Deliveries on the calling thread (a handler that destroys its own
    // subscriber) are not waited for: they are further up this thread's stack.
    void Close();

    // One delivery: enters on construction, leaves on destruction.
    class CPass
    {
    public:
        explicit CPass(CNotifyGate& gate) : m_gate(gate), m_entered(gate.Enter()) {}
        ~CPass()
        {
            if (m_entered)
                m_gate.Leave();
        }
        CPass(const CPass&) = delete;
        CPass& operator=(const CPass&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        CNotifyGate& m_gate;
        bool m_entered;
    };

private:
    bool __OnlyCallerInside() const;

    std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_open = true;
    std::vector<std::thread::id> m_inside;  // one entry per running delivery
};
}  // namespace NotifyNS
