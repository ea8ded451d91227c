// A server connection against loopback peers: which slot wins, which failures
// reach the router, and that work posted for an earlier attempt is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "src/app/network/BasePacketRouter.h"
#include "src/logic/network/BaseSTcpClient.h"
#include "src/logic/network/BaseTcpClient.h"
#include "src/logic/network/ServerConnection.h"
#include "support/QtWait.h"
#include "support/TestCa.h"
#include "tcpclient/LoopbackPeer.h"

using corvane::test::kLoopback;
using corvane::test::LoopbackListener;
using corvane::test::PeerConnection;
using corvane::test::PeerEnd;
using corvane::test::RefusingPort;

namespace
{
// Records what reaches the router, on whatever thread it arrives.
class CRecorder : public ProcessorNS::IPacketProcessor
{
public:
    void Process(const char* data, int length) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const unsigned char command = static_cast<unsigned char>(data[4]);
        int reason = 0;
        if (command == ORLUTIL::NOTIFY_CMD_DISCONNECTED && length >= 9)
            std::memcpy(&reason, data + 5, 4);
        m_events.push_back({command, reason});
        m_changed.notify_all();
    }
    struct Event
    {
        unsigned char command;
        int reason;
    };
    int Count(unsigned char command)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const Event& e : m_events) n += e.command == command;
        return n;
    }
    std::vector<int> Reasons()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<int> out;
        for (const Event& e : m_events)
            if (e.command == ORLUTIL::NOTIFY_CMD_DISCONNECTED)
                out.push_back(e.reason);
        return out;
    }
    // Waits without running the GUI thread's queue.
    bool WaitCount(unsigned char command, int n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&]
                                  {
                                      int c = 0;
                                      for (const Event& e : m_events) c += e.command == command;
                                      return c >= n;
                                  });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

CRecorder& Recorder()
{
    static CRecorder recorder;
    return recorder;
}

class CTestRouter final : public NetNS::CBasePacketRouterT<CTestRouter>
{
public:
    CTestRouter()
    {
        Register(ORLUTIL::NOTIFY_CMD_CONNECTED, &Recorder());
        Register(ORLUTIL::NOTIFY_CMD_DISCONNECTED, &Recorder());
    }
};

class CTestSlot : public NetNS::CBaseTcpClientT<CTestSlot, CTestRouter>
{
};

class CTestConnection : public NetNS::CServerConnectionT<CTestSlot, ORLUTIL::TcpClient, CTestRouter>
{
public:
    CTestConnection() : CServerConnectionT("test") {}
};

// Accepts while the GUI thread runs (the domain slot dials only after its
// lookup result has been handled there).
std::unique_ptr<PeerConnection> AcceptPumping(LoopbackListener& listener)
{
    std::unique_ptr<PeerConnection> peer;
    testsupport::PumpUntil(
        [&]
        {
            if (!peer)
                peer = listener.Accept(5);
            return peer != nullptr;
        },
        std::chrono::seconds(20));
    return peer;
}

class CTestTlsSlot : public NetNS::CBaseSTcpClientT<CTestTlsSlot, CTestRouter>
{
};

class CTlsTestConnection : public NetNS::CServerConnectionT<CTestTlsSlot, ORLUTIL::STcpClient, CTestRouter>
{
public:
    CTlsTestConnection() : CServerConnectionT("tls test") {}
};

constexpr unsigned kOtherLoopback = 0x7F000002;  // 127.0.0.2: nobody listens there

class ConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override { Recorder().Clear(); }
    void TearDown() override
    {
        m_connection.Close();
        // Let posted work of the test run before the next one starts.
        testsupport::PumpFor(std::chrono::milliseconds(20));
    }

    // An attempt on the IP slot alone, accepted and reported connected.
    std::unique_ptr<PeerConnection> ConnectIpOnly(LoopbackListener& listener)
    {
        m_connection.Create();
        m_connection.Connect(kLoopback, listener.Port(), "");
        std::unique_ptr<PeerConnection> peer = listener.Accept();
        if (!peer || !Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_CONNECTED, 1))
            return nullptr;
        return peer;
    }

    // The attempt is settled: no further notification may come.
    void Settle() { testsupport::PumpFor(std::chrono::milliseconds(300)); }

    CTestConnection m_connection;
};

// A TLS attempt of both slots at one loopback listener: both TCP connects are
// accepted, and their handshakes wait until the test runs them.
struct TlsBothSlots
{
    corvane::test::TestCa ca;
    LoopbackListener listener{ca.leafCert, ca.leafKey};
    CTlsTestConnection connection;
    std::unique_ptr<corvane::test::TlsPeerConnection> peers[2];

    bool Dial()
    {
        connection.SetTlsPeer("localhost", ca.caCert);
        connection.Create();
        connection.Connect(kLoopback, listener.Port(), "localhost");
        for (auto& peer : peers)
        {
            const bool accepted = testsupport::PumpUntil(
                [&]
                {
                    if (!peer)
                        peer = listener.AcceptTls(5);
                    return peer != nullptr;
                },
                std::chrono::seconds(20));
            if (!accepted)
                return false;
        }
        return true;
    }
};

// Over TLS "connected" comes after the handshake, which the peer holds back
// until both slots have dialled: then both really connect.
TEST_F(ConnectionTest, BothSlotsConnectOneWinsAndTheLoserIsClosed)
{
    TlsBothSlots tls;
    ASSERT_TRUE(tls.Dial());
    CTlsTestConnection& connection = tls.connection;
    auto& peers = tls.peers;
    std::atomic<int> handshakes{0};
    std::thread first([&] { handshakes += peers[0]->Handshake(); });
    std::thread second([&] { handshakes += peers[1]->Handshake(); });
    first.join();
    second.join();
    ASSERT_EQ(2, handshakes.load());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return connection.IsConnected(); }));
    Settle();  // runs the posted closing of the loser

    // The loser is closed from the GUI thread; the winner carries the frame.
    const std::string frame("\x01\x00\x00\x00\x63", 5);
    connection.Send(std::vector<char>(frame.begin(), frame.end()));
    int carried = 0;
    int ended = 0;
    for (auto& peer : peers)
    {
        std::string got;
        if (peer->ReadExactly(5, &got))
        {
            EXPECT_EQ(frame, got);
            ++carried;
        }
        else
            ++ended;
    }
    EXPECT_EQ(1, carried);
    EXPECT_EQ(1, ended);
    EXPECT_EQ(1, Recorder().Count(ORLUTIL::NOTIFY_CMD_CONNECTED));
    EXPECT_EQ(0, Recorder().Count(ORLUTIL::NOTIFY_CMD_DISCONNECTED));
    connection.Close();
}

// The loser's handshake fails after the winner is up, before its posted close
// has run (the GUI thread's queue is not run meanwhile): that failure reaches
// no processor, and the winner stays the connection.
TEST_F(ConnectionTest, LosingSlotThatFailsAfterTheWinnerConnectedReachesNoProcessor)
{
    TlsBothSlots tls;
    ASSERT_TRUE(tls.Dial());
    CTlsTestConnection& connection = tls.connection;
    auto& peers = tls.peers;
    std::thread winner([&] { EXPECT_TRUE(peers[0]->Handshake()); });
    winner.join();
    ASSERT_TRUE(Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_CONNECTED, 1));
    peers[1]->CloseAbortive();
    Settle();
    EXPECT_EQ(1, Recorder().Count(ORLUTIL::NOTIFY_CMD_CONNECTED));
    EXPECT_EQ(0, Recorder().Count(ORLUTIL::NOTIFY_CMD_DISCONNECTED));
    EXPECT_TRUE(connection.IsConnected());
    const std::string frame("\x01\x00\x00\x00\x63", 5);
    connection.Send(std::vector<char>(frame.begin(), frame.end()));
    std::string got;
    ASSERT_TRUE(peers[0]->ReadExactly(5, &got));
    EXPECT_EQ(frame, got);
    connection.Close();
}

TEST_F(ConnectionTest, OneSlotFailsThenTheOtherConnectsWithoutAFailure)
{
    LoopbackListener listener;  // on 127.0.0.1 only: the IP slot's 127.0.0.2 is refused
    m_connection.Create();
    m_connection.Connect(kOtherLoopback, listener.Port(), "localhost");
    std::unique_ptr<PeerConnection> peer = AcceptPumping(listener);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_connection.IsConnected(); }));
    EXPECT_TRUE(m_connection.IsDomainActive());
    Settle();
    EXPECT_EQ(1, Recorder().Count(ORLUTIL::NOTIFY_CMD_CONNECTED));
    EXPECT_EQ(0, Recorder().Count(ORLUTIL::NOTIFY_CMD_DISCONNECTED));
}

TEST_F(ConnectionTest, BothRefusedGiveOneConnectFailure)
{
    RefusingPort refusing;
    m_connection.Create();
    m_connection.Connect(kLoopback, refusing.Port(), "localhost");
    ASSERT_TRUE(
        testsupport::PumpUntil([] { return Recorder().Count(ORLUTIL::NOTIFY_CMD_DISCONNECTED) > 0; }));
    Settle();
    EXPECT_EQ(std::vector<int>{ORLUTIL::NOTIFY_FAIL_CONNECT}, Recorder().Reasons());
    EXPECT_EQ(0, Recorder().Count(ORLUTIL::NOTIFY_CMD_CONNECTED));
    EXPECT_FALSE(m_connection.IsConnecting());
}

TEST_F(ConnectionTest, ActiveSlotDroppedGivesOneReceiveFailure)
{
    LoopbackListener listener;
    std::unique_ptr<PeerConnection> peer = ConnectIpOnly(listener);
    ASSERT_TRUE(peer);
    peer->CloseGraceful();
    ASSERT_TRUE(Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_DISCONNECTED, 1));
    Settle();
    EXPECT_EQ(std::vector<int>{ORLUTIL::NOTIFY_FAIL_RECV}, Recorder().Reasons());
    EXPECT_FALSE(m_connection.IsConnected());
}

TEST_F(ConnectionTest, OverlongLengthPrefixGivesExactlyOneFailure)
{
    LoopbackListener listener;
    std::unique_ptr<PeerConnection> peer = ConnectIpOnly(listener);
    ASSERT_TRUE(peer);
    const uint32_t tooLong = 1000001;
    std::string bytes(reinterpret_cast<const char*>(&tooLong), 4);
    bytes += std::string(64, 'x');
    ASSERT_TRUE(peer->WriteAll(bytes));
    ASSERT_TRUE(Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_DISCONNECTED, 1));
    peer->CloseGraceful();
    Settle();
    EXPECT_EQ(std::vector<int>{ORLUTIL::NOTIFY_FAIL_DATA_LENGTH}, Recorder().Reasons());
}

TEST_F(ConnectionTest, NothingToTryGivesOneConnectFailureWithoutDialling)
{
    LoopbackListener listener;
    // 0.0.0.0 would reach the local host on Linux; none of these may be dialled.
    for (unsigned ip : {0u, 0xFFFFFFFFu, 0xE0000001u /* 224.0.0.1 */, 0x00000001u /* 0.0.0.1 */})
    {
        SCOPED_TRACE(ip);
        Recorder().Clear();
        m_connection.Create();
        m_connection.Connect(ip, listener.Port(), "");
        ASSERT_TRUE(
            testsupport::PumpUntil([] { return Recorder().Count(ORLUTIL::NOTIFY_CMD_DISCONNECTED) > 0; }));
        Settle();
        EXPECT_EQ(std::vector<int>{ORLUTIL::NOTIFY_FAIL_CONNECT}, Recorder().Reasons());
        EXPECT_EQ(nullptr, listener.Accept(50));
    }
}

TEST_F(ConnectionTest, StalePostedCloseDoesNotTouchTheNextAttempt)
{
    LoopbackListener listener;
    m_connection.Create();
    // The IP slot wins, and the closing of the other (domain) slot is posted to
    // the GUI thread, which does not run until the next attempt is under way.
    m_connection.Connect(kLoopback, listener.Port(), "");
    std::unique_ptr<PeerConnection> first = listener.Accept();
    ASSERT_TRUE(first);
    ASSERT_TRUE(Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_CONNECTED, 1));
    m_connection.Close();
    m_connection.Create();
    // The next attempt can only succeed through the domain slot; the stale close
    // runs before its lookup result and must leave its new client alone.
    m_connection.Connect(kOtherLoopback, listener.Port(), "localhost");
    std::unique_ptr<PeerConnection> second;
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            if (!second)
                second = listener.Accept(10);
            return second && m_connection.IsConnected();
        }));
    Settle();
    EXPECT_TRUE(m_connection.IsDomainActive());
    const std::string frame("\x01\x00\x00\x00\x07", 5);
    m_connection.Send(std::vector<char>(frame.begin(), frame.end()));
    std::string got;
    ASSERT_TRUE(second->ReadExactly(5, &got));
    EXPECT_EQ(frame, got);
    EXPECT_EQ(2, Recorder().Count(ORLUTIL::NOTIFY_CMD_CONNECTED));
    EXPECT_EQ(0, Recorder().Count(ORLUTIL::NOTIFY_CMD_DISCONNECTED));
}

// Threads of this process, as the kernel counts them.
size_t ThreadCount()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "Threads:") == 0)
            return std::stoul(line.substr(8));
    return 0;
}

TEST_F(ConnectionTest, OnlyTheSlotThatIsDialledGetsAClient)
{
    // A client (with a TLS context and an I/O service of its own) is built for
    // a slot only when that slot dials: none for Create, one for an address
    // alone. A service runs on a new thread or on one that an earlier client's
    // left waiting, so one client adds at most one thread, which may stay
    // waiting for the next client once it is closed.
    LoopbackListener listener;
    const size_t before = ThreadCount();
    m_connection.Create();
    EXPECT_EQ(before, ThreadCount());
    m_connection.Connect(kLoopback, listener.Port(), "");
    EXPECT_LE(ThreadCount(), before + 1);
    std::unique_ptr<PeerConnection> peer = listener.Accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_CONNECTED, 1));
    EXPECT_TRUE(m_connection.IsIpActive());
    m_connection.Close();
    EXPECT_LE(ThreadCount(), before + 1);
}

TEST_F(ConnectionTest, SendWithoutConnectionWritesNothing)
{
    LoopbackListener listener;
    m_connection.Create();
    const std::vector<char> frame{1, 0, 0, 0, 9};
    m_connection.Send(frame);  // nothing active yet
    m_connection.Connect(kLoopback, listener.Port(), "");
    std::unique_ptr<PeerConnection> peer = listener.Accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_CONNECTED, 1));
    m_connection.Close();
    // Closing aborts the connection; what matters is that no byte came first.
    EXPECT_NE(PeerEnd::Data, peer->WaitForEnd());
}
// A frame kept for the next connection goes out as the slot connects, from its
// own thread (this test's GUI thread never runs its queue here), on every
// connection until it is taken.
TEST_F(ConnectionTest, KeptFirstFrameGoesOutOnEachConnectionUntilTaken)
{
    LoopbackListener listener;
    const std::vector<char> frame{1, 0, 0, 0, 9};
    const std::string wire(frame.begin(), frame.end());
    auto dial = [&](int connections) -> std::unique_ptr<PeerConnection>
    {
        m_connection.Create();
        m_connection.Connect(kLoopback, listener.Port(), "");
        std::unique_ptr<PeerConnection> peer = listener.Accept();
        if (!peer || !Recorder().WaitCount(ORLUTIL::NOTIFY_CMD_CONNECTED, connections))
            return nullptr;
        return peer;
    };
    m_connection.Create();
    ASSERT_TRUE(m_connection.KeepFirstFrame(frame));
    std::unique_ptr<PeerConnection> first = dial(1);
    ASSERT_TRUE(first);
    std::string got;
    ASSERT_TRUE(first->ReadExactly(wire.size(), &got));
    EXPECT_EQ(wire, got);
    // A slot has won: the caller sends for itself.
    EXPECT_FALSE(m_connection.KeepFirstFrame(frame));

    // Not taken: the next connection sends it again.
    std::unique_ptr<PeerConnection> second = dial(2);
    ASSERT_TRUE(second);
    got.clear();
    ASSERT_TRUE(second->ReadExactly(wire.size(), &got));
    EXPECT_EQ(wire, got);
    EXPECT_TRUE(m_connection.TakeFirstFrameSent());
    EXPECT_FALSE(m_connection.TakeFirstFrameSent());

    // Taken: the connection after starts with nothing.
    std::unique_ptr<PeerConnection> third = dial(3);
    ASSERT_TRUE(third);
    m_connection.Close();
    EXPECT_NE(PeerEnd::Data, third->WaitForEnd());
}
}  // namespace
