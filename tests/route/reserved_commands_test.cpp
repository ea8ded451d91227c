// Commands 235 and 236 belong to the transport's own notifications: a peer that
// sends frames with those command bytes must not be able to fake "connected" or
// "failure" to the program, over plain TCP or TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brannic/stcpclient/STcpClient.h"
#include "brannic/tcpclient/TcpClient.h"
#include "support/TestCa.h"
#include "tcpclient/LoopbackPeer.h"

namespace
{
using corvane::test::LoopbackListener;

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

const corvane::test::TestCa& Ca()
{
    static const corvane::test::TestCa ca;
    return ca;
}

class CRecordingRouter : public ORLUTIL::IPacketRouter
{
public:
    void OnReceivePacket(const char* data, int length) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.emplace_back(data, static_cast<size_t>(length));
        m_changed.notify_all();
    }

    // Waits (bounded) for the failure notification that ends a connection.
    std::vector<std::string> WaitForFailure()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(30),
                           [this]
                           {
                               for (const std::string& p : m_packets)
                                   if (p == Bytes({0x09, 0, 0, 0, 0xEC, 0x04, 0, 0, 0}))
                                       return true;
                               return false;
                           });
        return m_packets;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_packets;
};

struct PlainKind
{
    using Client = ORLUTIL::TcpClient;
    static std::unique_ptr<LoopbackListener> Listen() { return std::make_unique<LoopbackListener>(); }
    static void Prepare(Client&) {}
};

struct TlsKind
{
    using Client = ORLUTIL::STcpClient;
    static std::unique_ptr<LoopbackListener> Listen()
    {
        return std::make_unique<LoopbackListener>(Ca().leafCert, Ca().leafKey);
    }
    static void Prepare(Client& c) { ASSERT_TRUE(c.AddCaFile(Ca().caCert)); }
};

template <class Kind>
class ReservedCommands : public ::testing::Test
{
};
using Kinds = ::testing::Types<PlainKind, TlsKind>;
TYPED_TEST_SUITE(ReservedCommands, Kinds);

TYPED_TEST(ReservedCommands, WireFramesWithNotificationCommandsAreDropped)
{
    const std::string chat = Bytes({0x03, 0, 0, 0, 48, 0x08, 0x01});
    const std::string other = Bytes({0x01, 0, 0, 0, 0xED});
    // As frames on the wire: the length field counts what follows it.
    const std::string fakeConnected = Bytes({0x01, 0, 0, 0, 0xEB});
    const std::string fakeConnectedWithBody = Bytes({0x03, 0, 0, 0, 0xEB, 0x08, 0x01});
    const std::string fakeFailure = Bytes({0x05, 0, 0, 0, 0xEC, 0x02, 0, 0, 0});

    CRecordingRouter router;
    typename TypeParam::Client client;
    TypeParam::Prepare(client);
    client.SetPacketRouter(&router);
    ASSERT_TRUE(client.Create(0, 0));
    ASSERT_TRUE(client.Start());
    auto listener = TypeParam::Listen();
    client.Connect(corvane::test::kLoopback, listener->Port());
    auto peer = listener->AcceptReady();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->WriteAll(fakeConnected + chat + fakeConnectedWithBody + fakeFailure + other));
    peer->CloseGraceful();
    const std::vector<std::string> packets = router.WaitForFailure();
    client.Stop();

    // The genuine connected notification, the two ordinary frames, and the
    // genuine failure when the peer closes (reason 4); nothing else.
    const std::vector<std::string> expected = {Bytes({0x05, 0, 0, 0, 0xEB}), chat, other,
                                               Bytes({0x09, 0, 0, 0, 0xEC, 0x04, 0, 0, 0})};
    EXPECT_EQ(packets, expected);
}
}  // namespace
