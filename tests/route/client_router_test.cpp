// The gate in each client slot: frames pass, the transport's "connected" and
// "failure" notifications update the slot and pass only when the connection's
// handler agrees and the slot is not being closed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "RouteTestSupport.h"
#include "src/app/network/BasePacketRouter.h"
#include "src/logic/network/BaseSTcpClient.h"
#include "src/logic/network/BaseTcpClient.h"

namespace
{
using routetest::Bytes;

// Stands in for a connection's router: keeps what the slots pass on.
class CTargetRouter final : public NetNS::CBasePacketRouterT<CTargetRouter>
{
public:
    struct Delivery
    {
        const void* slot;
        std::string frame;
    };

    // Copies the frame into a string under the lock, because the loopback test delivers on the
    // client's thread while the test thread reads, then wakes WaitForCount.
    void OnReceivePacket(const void* slot, const char* data, int length) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_deliveries.push_back({slot, std::string(data, static_cast<size_t>(length))});
        m_changed.notify_all();
    }

    // The router is reached through Instance(), so every test and every table row shares it; each
    // one clears it before pushing frames.
    void Reset()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_deliveries.clear();
    }

    // Returns a copy taken under the lock, so the caller can inspect it while more frames may
    // still arrive.
    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_deliveries;
    }

    // Waits up to 30 seconds and returns false on timeout. The predicate covers frames that
    // arrived before the wait began, and ">=" lets callers check the exact count separately.
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(30),
                                  [&] { return m_deliveries.size() >= count; });
    }

private:
    // Guards m_deliveries; m_changed is signalled once per stored frame.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

// The plain and the S slot kinds are built on the same target router, so the typed suite runs one
// table against both gates.
class CTcpSlot : public NetNS::CBaseTcpClientT<CTcpSlot, CTargetRouter>
{
};
class CTlsSlot : public NetNS::CBaseSTcpClientT<CTlsSlot, CTargetRouter>
{
};

// Notification frames as the real client produces them, with the command byte at offset 4; kChat
// is an ordinary frame with command 48 and a two-byte body.
const std::string kConnected = Bytes({0x05, 0, 0, 0, 0xEB});
const std::string kFailure = Bytes({0x09, 0, 0, 0, 0xEC, 0x04, 0, 0, 0});
const std::string kChat = Bytes({0x03, 0, 0, 0, 48, 0x08, 0x01});

template <class Slot>
class ClientRouter : public ::testing::Test
{
protected:
    void SetUp() override { CTargetRouter::Instance()->Reset(); }
};
using SlotKinds = ::testing::Types<CTcpSlot, CTlsSlot>;
// Every TYPED_TEST below runs once for each type in SlotKinds.
TYPED_TEST_SUITE(ClientRouter, SlotKinds);

// Each row builds a fresh slot that is both connected and connecting and installs the row's
// handler. It pushes the packet straight into the gate, then checks what was forwarded, the slot's
// flags and the handler calls.
TYPED_TEST(ClientRouter, NotificationTable)
{
    // NONE leaves the matching callback empty; with YES or NO the installed callback returns true
    // or false.
    enum Handler
    {
        NONE,
        YES,
        NO
    };
    struct Case
    {
        const char* name;
        std::string packet;
        bool stopping;
        Handler handler;  // the handler for the packet's notification, if any
        bool passes;
        bool connectedAfter;
        bool handlerCalled;
    };
    // Reading the rows: a notification passes only when its handler is absent or agrees and the
    // slot is not stopping, while ordinary frames pass regardless of handler or stopping. The
    // 4-byte row has no command byte, so nothing is forwarded, no handler runs and connecting
    // stays set. With the handler refusing ("lost the race"), m_connected still stays true; only a
    // failure clears it.
    const Case cases[] = {
        {"4-byte notification", Bytes({0x05, 0, 0, 0}), false, YES, false, true, false},
        {"connected, no handler", kConnected, false, NONE, true, true, false},
        {"connected, handler agrees", kConnected, false, YES, true, true, true},
        {"connected, slot lost the race", kConnected, false, NO, false, true, true},
        {"connected while stopping", kConnected, true, YES, false, true, true},
        {"failure, no handler", kFailure, false, NONE, true, false, false},
        {"failure reported", kFailure, false, YES, true, false, true},
        {"failure not yet reported", kFailure, false, NO, false, false, true},
        {"failure while stopping", kFailure, true, YES, false, false, true},
        {"frame while stopping", kChat, true, YES, true, true, false},
        {"header-only frame", Bytes({0x01, 0, 0, 0, 48}), false, NO, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTargetRouter::Instance()->Reset();
        // A new slot per row keeps flags and callbacks from leaking between rows.
        TypeParam slot;
        slot.m_stopping = c.stopping;
        // Starting with both flags true makes both effects visible: a failure clears m_connected,
        // and any notification clears m_connecting.
        slot.m_connected = true;
        slot.m_connecting = true;
        int calls = 0;
        auto handler = [&calls, &c]
        {
            ++calls;
            return c.handler == YES;
        };
        // Each notification has its own handler; the other one must not be called.
        int wrongCalls = 0;
        auto wrong = [&wrongCalls]
        {
            ++wrongCalls;
            return true;
        };
        // The size check keeps the 4-byte row from reading offset 4, which it does not have.
        const bool isFailure = c.packet.size() >= 5 && static_cast<unsigned char>(c.packet[4]) == 0xEC;
        // The other notification's callback always gets `wrong`, so a misrouted call shows up as
        // wrongCalls != 0 even in NONE rows.
        if (c.handler != NONE)
            (isFailure ? slot.m_onDisconnected : slot.m_onConnected) = handler;
        (isFailure ? slot.m_onConnected : slot.m_onDisconnected) = wrong;

        // The gate is driven through the two-argument IPacketRouter call, as a client would drive
        // it; the slot pointer checked below is added by the gate itself.
        ORLUTIL::IPacketRouter& gate = slot.m_router;
        gate.OnReceivePacket(c.packet.data(), static_cast<int>(c.packet.size()));

        const auto deliveries = CTargetRouter::Instance()->Deliveries();
        // ASSERT stops the row here, so deliveries[0] is never read from an empty vector.
        ASSERT_EQ(deliveries.size(), c.passes ? 1u : 0u);
        if (c.passes)
        {
            EXPECT_EQ(deliveries[0].frame, c.packet);
            EXPECT_EQ(deliveries[0].slot, static_cast<const void*>(&slot));
        }
        EXPECT_EQ(slot.m_connected.load(), c.connectedAfter);
        // Any frame of at least five bytes with command 0xEB or 0xEC counts as a notification.
        // m_connecting is expected cleared for exactly those, even when the handler refuses or the
        // slot is stopping.
        const bool notification =
            c.packet.size() >= 5 && (isFailure || static_cast<unsigned char>(c.packet[4]) == 0xEB);
        EXPECT_EQ(slot.m_connecting.load(), !notification);
        EXPECT_EQ(calls, c.handlerCalled ? 1 : 0);
        EXPECT_EQ(wrongCalls, 0);
        // The gate reads m_stopping but never changes it.
        EXPECT_EQ(slot.m_stopping.load(), c.stopping);
    }
}

// The slot's gate behind a real client: connected, a frame, then the failure
// when the peer closes, in that order and each once.
TEST(ClientRouterLoopback, RealClientNotificationsAndFramesPassInOrder)
{
    // This test is not in the fixture, so it clears the shared router itself.
    CTargetRouter::Instance()->Reset();
    // The peer is given kChat, which is expected as the one frame between the two notifications.
    routetest::CLoopbackPeer peer(kChat);
    CTcpSlot slot;
    int connectedCalls = 0;
    int failureCalls = 0;
    slot.m_onConnected = [&connectedCalls]
    {
        ++connectedCalls;
        return true;
    };
    slot.m_onDisconnected = [&failureCalls]
    {
        ++failureCalls;
        return true;
    };
    // The real client reports through the slot's gate, so both notifications and the frame pass
    // the same checks as in the table.
    slot.m_client = std::make_shared<ORLUTIL::TcpClient>();
    slot.m_client->SetPacketRouter(&slot.m_router);
    // Create and Start must succeed before Connect; a failure ends the test before any socket
    // work.
    ASSERT_TRUE(slot.m_client->Create(0, 0));
    ASSERT_TRUE(slot.m_client->Start());
    // This mirrors the state of a slot mid-connect; the connected notification is expected to
    // clear it (checked last).
    slot.m_connecting = true;
    slot.m_client->Connect(0x7F000001, peer.Port());

    // Three deliveries: connected, kChat, then the failure when the peer closes.
    ASSERT_TRUE(CTargetRouter::Instance()->WaitForCount(3));
    // Stopping is set before Stop, so a notification raised while shutting down is held back by
    // the gate; one that slipped through would make the size check below fail.
    slot.m_stopping = true;
    slot.m_client->Stop();
    slot.m_client.reset();

    const auto deliveries = CTargetRouter::Instance()->Deliveries();
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[0].frame, kConnected);
    EXPECT_EQ(deliveries[1].frame, kChat);
    EXPECT_EQ(deliveries[2].frame, kFailure);  // reason 4: the peer closed
    EXPECT_EQ(connectedCalls, 1);
    EXPECT_EQ(failureCalls, 1);
    // Cleared by the failure notification, while the connected notification cleared m_connecting.
    EXPECT_FALSE(slot.m_connected.load());
    EXPECT_FALSE(slot.m_connecting.load());
}
}  // namespace
