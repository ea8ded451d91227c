// Commands 235 and 236 belong to the transport's own notifications: a peer that
// sends frames with those command bytes must not be able to fake "connected" or
// "failure" to the program.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "RouteTestSupport.h"
#include "brannic/tcpclient/TcpClient.h"

namespace
{
using routetest::Bytes;

class CRecordingRouter : public ORLUTIL::IPacketRouter
{
public:
    void OnReceivePacket(const char* data, int length) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.emplace_back(data, static_cast<size_t>(length));
        m_changed.notify_all();
    }

    // Waits (bounded) for a failure notification, the last thing a connection reports.
    std::vector<std::string> WaitForFailure()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(30), [this] {
            for (const std::string& p : m_packets)
                if (p.size() == 9 && static_cast<unsigned char>(p[4]) == 0xEC)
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

TEST(ReservedCommands, WireFramesWithNotificationCommandsAreDropped)
{
    const std::string chat = Bytes({0x03, 0, 0, 0, 48, 0x08, 0x01});
    // As frames on the wire: the length field counts what follows it.
    const std::string fakeConnected = Bytes({0x01, 0, 0, 0, 0xEB});
    const std::string fakeConnectedWithBody = Bytes({0x03, 0, 0, 0, 0xEB, 0x08, 0x01});
    const std::string fakeFailure = Bytes({0x05, 0, 0, 0, 0xEC, 0x02, 0, 0, 0});
    const std::string other = Bytes({0x01, 0, 0, 0, 0xED});
    routetest::CLoopbackPeer peer(fakeConnected + chat + fakeConnectedWithBody + fakeFailure + other);

    CRecordingRouter router;
    {
        ORLUTIL::TcpClient client;
        client.SetPacketRouter(&router);
        ASSERT_TRUE(client.Create(0, 0));
        ASSERT_TRUE(client.Start());
        client.Connect(0x7F000001, peer.Port());
        const std::vector<std::string> packets = router.WaitForFailure();
        client.Stop();

        // The genuine connected notification, the two ordinary frames, and the
        // genuine failure when the peer closes (reason 4), nothing else.
        const std::vector<std::string> expected = {Bytes({0x05, 0, 0, 0, 0xEB}), chat, other,
                                                   Bytes({0x09, 0, 0, 0, 0xEC, 0x04, 0, 0, 0})};
        EXPECT_EQ(packets, expected);
    }
}
}  // namespace
