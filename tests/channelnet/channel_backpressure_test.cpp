// The channel connection under a chat flood while the GUI thread does not keep
// up: it stops reading once too many frames wait for the GUI thread, so the
// sender is held back by TCP flow control instead of the client queuing without
// bound, and every line still arrives, in order, once the GUI thread runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "RecordingTargets.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "src/logic/network/ZVChannelPacketRouter.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/QtWait.h"
#include "support/WaitUntil.h"

namespace
{
constexpr unsigned char kChatCommand = 48;

// Counts the chat lines and checks they come in the order they were sent.
class ChatCounter : public channeltest::RecordingTargets
{
public:
    void OnPublicChat(const chatDataWrapperPtr_t& chat) override
    {
        const std::string& text = chat->GetInfo().message();
        if (std::stoi(text) != lines)
            ++outOfOrder;
        ++lines;
    }
    int lines = 0;
    int outOfOrder = 0;
};

// The largest receive buffer the kernel may grow a socket's to: what a
// client's socket can swallow without the client reading.
size_t KernelReceiveMax()
{
    std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
    size_t low = 0, initial = 0, max = 6 * 1024 * 1024;
    in >> low >> initial >> max;
    return max;
}

// A channel server that says `count` chat lines as fast as its socket takes them.
class FloodingPeer
{
public:
    explicit FloodingPeer(int count)
    {
        const std::string padding(400, 'x');
        for (int i = 0; i < count; ++i)
        {
            ZVLChn::S2C::RecvPublicChat chat;
            chat.set_subchannelid(0);
            chat.set_userid(7);
            chat.set_message(std::to_string(i) + " " + padding);
            std::string body;
            chat.SerializePartialToString(&body);
            const uint32_t length = static_cast<uint32_t>(body.size() + 1);
            m_bytes.append(reinterpret_cast<const char*>(&length), 4);
            m_bytes += static_cast<char>(kChatCommand);
            m_bytes += body;
        }
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { __Serve(); });
    }
    ~FloodingPeer()
    {
        m_quit = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    unsigned short Port() const { return m_port; }
    size_t Total() const { return m_bytes.size(); }
    size_t Written() const { return m_written; }
    bool Done() const { return m_written == m_bytes.size(); }
    // The socket took nothing for a good while: the client holds the peer back.
    bool HeldBack() const { return m_heldBack; }

private:
    void __Serve()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        while (!m_quit && m_written < m_bytes.size())
        {
            const ssize_t n =
                ::send(fd, m_bytes.data() + m_written, m_bytes.size() - m_written, MSG_NOSIGNAL);
            if (n > 0)
            {
                m_written += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, 500) == 0)
                m_heldBack = true;  // half a second without room: the client is not reading
        }
        // Stay connected until the client has read everything.
        pollfd end{fd, POLLIN, 0};
        while (!m_quit && ::poll(&end, 1, 100) == 0)
        {
        }
        ::close(fd);
    }

    std::string m_bytes;
    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::atomic<size_t> m_written{0};
    std::atomic<bool> m_heldBack{false};
    std::atomic<bool> m_quit{false};
};

TEST(ChannelBackPressure, FloodingPeerIsHeldBackAndEveryLineArrives)
{
    ProcessorNS::RegisterProcessors();
    ChatCounter counter;
    ProcessorNS::SetTargets(&counter);
    // Far more than the kernel's buffers and the client's backlog together.
    const int count = static_cast<int>((KernelReceiveMax() + 16 * 1024 * 1024) / 420);
    FloodingPeer peer(count);
    ASSERT_NE(peer.Port(), 0);
    NetNS::CZVChannelTcpAction* action = NetNS::CZVChannelTcpAction::Instance();
    ASSERT_TRUE(action->ConnectToHost("127.0.0.1", peer.Port()));

    // The GUI thread runs nothing meanwhile: the client must stop reading.
    testsupport::WaitUntil([&] { return peer.HeldBack() || peer.Done(); }, std::chrono::seconds(30),
                           std::chrono::milliseconds(10));
    EXPECT_TRUE(peer.HeldBack());
    EXPECT_FALSE(peer.Done()) << "the client took all " << peer.Total() << " bytes without the GUI thread";
    const NetNS::CFrameBacklog& backlog = NetNS::CZVChannelPacketRouter::Instance()->Backlog();
    EXPECT_TRUE(backlog.IsPaused());
    // What waits is bounded by the stop mark and the rest of one read.
    EXPECT_LT(backlog.Waiting(), NetNS::CFrameBacklog::kStopAt + 1024);

    // Once the GUI thread runs, reading goes on and every line arrives in order.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return counter.lines == count; }, std::chrono::seconds(60)))
        << counter.lines << " of " << count;
    // The peer counts what it sent after its last send returns, which can be
    // after the client has read and shown the last line.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return peer.Done(); }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(10)));
    EXPECT_EQ(counter.outOfOrder, 0);
    EXPECT_FALSE(backlog.IsPaused());

    action->Stop(true);
    testsupport::PumpFor(std::chrono::milliseconds(20));
    ProcessorNS::SetTargets(nullptr);
}
}  // namespace
