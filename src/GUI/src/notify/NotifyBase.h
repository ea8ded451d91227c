#pragma once
// The event mechanism: an event object holds one signal; a subscriber connects to
// it when built and is disconnected when destroyed. Raising calls every connected
// handler on the raising thread, in the order the subscribers were built.
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <memory>

#include "src/GUI/src/notify/NotifyGate.h"

namespace NotifyNS
{
// The event object of one event with arguments A...; the signal's own lock
// guards its slot list and is never held while handlers run.
template <class... A>
class CTypedNotifyManagerT
{
public:
    typedef boost::signals2::signal<void(const A&...)> Signal;

    CTypedNotifyManagerT() = default;
    CTypedNotifyManagerT(const CTypedNotifyManagerT&) = delete;
    CTypedNotifyManagerT& operator=(const CTypedNotifyManagerT&) = delete;

    // Raises the event; returns when every handler has returned.
    void Notify(const A&... args) { m_signal(args...); }
    void operator()(const A&... args) { m_signal(args...); }

    Signal& GetSignal() { return m_signal; }

private:
    Signal m_signal;
};

class CTypedNotifyManager0 : public CTypedNotifyManagerT<>
{
};
template <class T>
class CTypedNotifyManager1 : public CTypedNotifyManagerT<T>
{
};
template <class T1, class T2>
class CTypedNotifyManager2 : public CTypedNotifyManagerT<T1, T2>
{
};
template <class T1, class T2, class T3>
class CTypedNotifyManager3 : public CTypedNotifyManagerT<T1, T2, T3>
{
};

// Common root of every subscriber.
class CBaseNotifyT
{
public:
    virtual ~CBaseNotifyT() = default;

protected:
    CBaseNotifyT() = default;
    CBaseNotifyT(const CBaseNotifyT&) = delete;
    CBaseNotifyT& operator=(const CBaseNotifyT&) = delete;
};

// Subscriber base on the event object type, its accessor and the arguments.
// The most derived subscriber calls Connect() once it can take deliveries and
// Disconnect() first thing in its destructor, so no delivery ever meets a
// half-built or half-destroyed subscriber.
template <class Manager, Manager& (*Accessor)(), class... A>
class CBaseNotifyImpl : public CBaseNotifyT
{
public:
    virtual void OnNotify(const A&... args) = 0;

protected:
    CBaseNotifyImpl() = default;
    ~CBaseNotifyImpl() override { Disconnect(); }

    void Connect()
    {
        if (m_gate)
            return;
        m_gate = std::make_shared<CNotifyGate>();
        std::shared_ptr<CNotifyGate> gate = m_gate;
        CBaseNotifyImpl* self = this;
        m_connection = Accessor().GetSignal().connect(
            [gate, self](const A&... args)
            {
                // The gate is held by value: it outlives a subscriber that a
                // handler destroys during its own delivery.
                const std::shared_ptr<CNotifyGate> keep = gate;
                CNotifyGate::CPass pass(*keep);
                if (pass)
                    self->OnNotify(args...);
            },
            boost::signals2::at_back);
    }

    // Cuts the connection, then waits for deliveries still running on other threads.
    void Disconnect()
    {
        if (!m_gate)
            return;
        m_connection.disconnect();
        m_gate->Close();
        m_gate.reset();
    }

private:
    std::shared_ptr<CNotifyGate> m_gate;
    boost::signals2::scoped_connection m_connection;
};

template <CTypedNotifyManager0& (*Accessor)()>
class CBaseNotify0 : public CBaseNotifyImpl<CTypedNotifyManager0, Accessor>
{
};
template <class T, CTypedNotifyManager1<T>& (*Accessor)()>
class CBaseNotify1 : public CBaseNotifyImpl<CTypedNotifyManager1<T>, Accessor, T>
{
};
template <class T1, class T2, CTypedNotifyManager2<T1, T2>& (*Accessor)()>
class CBaseNotify2 : public CBaseNotifyImpl<CTypedNotifyManager2<T1, T2>, Accessor, T1, T2>
{
};
template <class T1, class T2, class T3, CTypedNotifyManager3<T1, T2, T3>& (*Accessor)()>
class CBaseNotify3 : public CBaseNotifyImpl<CTypedNotifyManager3<T1, T2, T3>, Accessor, T1, T2, T3>
{
};

// Whether an event's window handler moves itself to the GUI thread.
enum class HandlerKind
{
    Repost,  // handler re-posts itself as a queued call when raised off the GUI thread
    Direct,  // handler acts on the raiser's thread (raised on the GUI thread only)
    None,    // nothing handles the event
};
}  // namespace NotifyNS
