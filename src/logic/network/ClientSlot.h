#pragma once
// One client slot of a connection: a TCP or TLS client handle, the slot's
// connection flags, the connection's two decision handlers and the client
// router that the client calls for every frame and notification it produces.
//
// The client router is the gate between a client and the connection's router:
// ordinary frames pass unchanged; the "connected" and "failure" notifications
// update the slot's flags and pass only when the connection's handler says so
// and the slot is not being closed.
#include <atomic>
#include <boost/function.hpp>
#include <memory>

#include "brannic/tcpclient/TcpClient.h"

namespace NetNS
{
// The part of a slot that its client router reads and writes, on the client's
// I/O thread; the flags are also read on the GUI thread, hence atomic.
class CClientSlotCore
{
public:
    CClientSlotCore() = default;
    CClientSlotCore(const CClientSlotCore&) = delete;
    CClientSlotCore& operator=(const CClientSlotCore&) = delete;

    // Applies the notification rules to one packet from the client and answers
    // whether it goes on to the connection's router.
    bool FilterPacket(const char* data, int length);

    std::atomic<bool> m_stopping{false};    // set when the slot is closed, cleared when it is created
    std::atomic<bool> m_connected{false};   // set by "connected", cleared by "failure"
    std::atomic<bool> m_connecting{false};  // set by Connect, cleared by either notification
    // Bound by the connection to its own handlers for this slot. They run on the
    // client's I/O thread; false keeps the notification from the processors.
    boost::function<bool()> m_onDisconnected;
    boost::function<bool()> m_onConnected;
};

// Slot: the concrete slot class (passed to the router as the receiving slot);
// Router: the connection's router, reached through its Instance; Client: the
// utility library's client handle type.
template <class Slot, class Router, class Client>
class CClientSlotT : public CClientSlotCore
{
public:
    class CClientRouter : public ORLUTIL::IPacketRouter
    {
    public:
        explicit CClientRouter(CClientSlotT& slot) : m_slot(slot) {}

        void OnReceivePacket(const char* data, int length) override
        {
            if (m_slot.FilterPacket(data, length))
                Router::Instance()->OnReceivePacket(static_cast<const Slot*>(&m_slot), data, length);
        }

    private:
        CClientSlotT& m_slot;
    };

    // Null until the slot is created and after it is closed.
    std::shared_ptr<Client> m_client;
    // IPv4 address, host byte order, that the slot was last asked to connect to.
    unsigned m_ip = 0;
    // Handed to the client with SetPacketRouter; lives as long as the slot.
    CClientRouter m_router{*this};
};
}  // namespace NetNS
