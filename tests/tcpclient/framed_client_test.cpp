// The framed TCP and TLS clients against real loopback peers: frame cutting,
// connection events, the write queue under concurrent senders, and (TLS) peer
// verification. The same tables run over both clients.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "RecordingRouter.h"
#include "brannic/stcpclient/STcpClient.h"
#include "brannic/tcpclient/TcpClient.h"
#include "support/TestCa.h"

using corvane::test::kLoopback;
using corvane::test::LoopbackListener;
using corvane::test::MakeFrame;
using corvane::test::PatternFrame;
using corvane::test::PeerConnection;
using corvane::test::PeerEnd;
using corvane::test::RecordingRouter;
using corvane::test::RefusingPort;
using Tokens = std::vector<std::string>;

namespace
{
corvane::test::TestCa& Ca()
{
    static corvane::test::TestCa ca;
    return ca;
}

// Long enough for a wrong extra packet to show up; short enough to keep tests quick.
void Settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

struct PlainKind
{
    using Client = ORLUTIL::TcpClient;
    static constexpr bool kTls = false;
    static std::unique_ptr<LoopbackListener> Listen() { return std::make_unique<LoopbackListener>(); }
    static void Prepare(Client&) {}
};

struct TlsKind
{
    using Client = ORLUTIL::STcpClient;
    static constexpr bool kTls = true;
    static std::unique_ptr<LoopbackListener> Listen()
    {
        return std::make_unique<LoopbackListener>(Ca().leafCert, Ca().leafKey);
    }
    static void Prepare(Client& c) { ASSERT_TRUE(c.AddCaFile(Ca().caCert)); }
};

template <class Kind>
class FramedClientTest : public ::testing::Test
{
protected:
    using Client = typename Kind::Client;

    void SetUp() override
    {
        Kind::Prepare(client);
        client.SetPacketRouter(&router);
        ASSERT_TRUE(client.Create(0, 0));
        ASSERT_TRUE(client.Start());
    }

    void TearDown() override
    {
        client.Stop();
        // Every router call came from the client's own I/O thread.
        const auto threads = router.Threads();
        EXPECT_LE(threads.size(), 1u);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }

    // Connects to a fresh listener and returns the peer's side, "connected" seen.
    std::unique_ptr<PeerConnection> ConnectToPeer(LoopbackListener& listener)
    {
        client.Connect(kLoopback, listener.Port());
        auto peer = listener.AcceptReady();
        EXPECT_TRUE(peer != nullptr);
        EXPECT_TRUE(router.WaitFor("C"));
        return peer;
    }

    RecordingRouter router;
    Client client;
};

using Kinds = ::testing::Types<PlainKind, TlsKind>;
class KindNames
{
public:
    template <class T>
    static std::string GetName(int)
    {
        return T::kTls ? "Tls" : "Plain";
    }
};
TYPED_TEST_SUITE(FramedClientTest, Kinds, KindNames);

struct FrameCase
{
    const char* name;
    std::vector<std::string> chunks;  // written by the peer one after another
    Tokens expected;                  // after "C"
    bool deliversContent;             // the frames delivered equal the bytes written
};

std::vector<FrameCase> FrameCases()
{
    const std::string twoFrames = PatternFrame(10, 48, 1) + PatternFrame(20, 49, 2);
    const std::string big = PatternFrame(2000, 50, 3);
    return {
        {"two frames in one write", {twoFrames}, {"frame:14", "frame:24"}, true},
        {"one frame over three reads",
         {big.substr(0, 3), big.substr(3, 997), big.substr(1000)},
         {"frame:2004"},
         true},
        {"largest frame", {PatternFrame(1000000, 51, 4)}, {"frame:1000004"}, true},
        {"empty frame", {MakeFrame(0, "")}, {"frame:4"}, true},
        // A length error is followed by the failed read on the closed socket.
        {"length one past the limit", {MakeFrame(1000001, std::string(64, 'x'))}, {"F1", "F4"}, false},
        {"negative length", {MakeFrame(-1, std::string(64, 'x'))}, {"F1", "F4"}, false},
    };
}

TYPED_TEST(FramedClientTest, FrameTable)
{
    for (const FrameCase& fc : FrameCases())
    {
        SCOPED_TRACE(fc.name);
        RecordingRouter router;
        typename TestFixture::Client client;
        TypeParam::Prepare(client);
        client.SetPacketRouter(&router);
        client.Create(0, 0);
        client.Start();
        auto listener = TypeParam::Listen();
        client.Connect(kLoopback, listener->Port());
        auto peer = listener->AcceptReady();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(router.WaitFor("C"));
        // Each piece leaves at once and is read by the client before the next is
        // written, so the pieces reach the client as reads of their own.
        const int one = 1;
        ASSERT_EQ(::setsockopt(peer->Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
        const int clientFd = corvane::test::FindLocalSocket(peer->RemotePort());
        ASSERT_GE(clientFd, 0);
        std::string written;
        for (const std::string& chunk : fc.chunks)
        {
            ASSERT_TRUE(peer->WriteAll(chunk));
            written += chunk;
            if (fc.chunks.size() > 1)
                ASSERT_TRUE(corvane::test::WaitUntilClientHasRead(peer->Fd(), clientFd));
        }
        ASSERT_TRUE(router.WaitForCount(1 + fc.expected.size()));
        Settle();
        client.Stop();
        Tokens expected{"C"};
        expected.insert(expected.end(), fc.expected.begin(), fc.expected.end());
        EXPECT_EQ(router.Tokens(), expected);
        if (fc.deliversContent)
        {
            std::string delivered;
            const auto packets = router.Packets();
            for (size_t i = 1; i < packets.size(); ++i) delivered += packets[i];
            EXPECT_TRUE(delivered == written);
        }
        else
        {
            // The client dropped the connection on the bad length.
            const PeerEnd end = peer->WaitForEnd();
            EXPECT_TRUE(end == PeerEnd::Reset || end == PeerEnd::Eof || end == PeerEnd::TlsError);
        }
    }
}

TYPED_TEST(FramedClientTest, FramesFromTheClientArriveWhole)
{
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    const std::string a = PatternFrame(5, 16, 1), b = PatternFrame(70000, 17, 2), c = MakeFrame(0, "");
    this->client.Send(a.data(), static_cast<int>(a.size()));
    this->client.Send(b.data(), static_cast<int>(b.size()));
    this->client.Send(c.data(), static_cast<int>(c.size()));
    std::string got;
    ASSERT_TRUE(peer->ReadExactly(a.size() + b.size() + c.size(), &got));
    EXPECT_TRUE(got == a + b + c);
}

TYPED_TEST(FramedClientTest, RefusedConnectReportsReasonTwoOnly)
{
    RefusingPort refusing;
    this->client.Connect(kLoopback, refusing.Port());
    ASSERT_TRUE(this->router.WaitForCount(1));
    Settle();
    this->client.Stop();
    EXPECT_EQ(this->router.Tokens(), Tokens{"F2"});
}

TYPED_TEST(FramedClientTest, AddressZeroIsRefusedAtOnce)
{
    // 0.0.0.0 would reach this machine; a listener there must not be dialled.
    auto listener = TypeParam::Listen();
    this->client.Connect(0, listener->Port());
    ASSERT_TRUE(this->router.WaitForCount(1));
    EXPECT_EQ(listener->Accept(300), nullptr);
    this->client.Stop();
    EXPECT_EQ(this->router.Tokens(), Tokens{"F2"});
}

TYPED_TEST(FramedClientTest, PeerCloseReportsReasonFourOnce)
{
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    peer->CloseGraceful();
    ASSERT_TRUE(this->router.WaitForCount(2));
    Settle();
    this->client.Stop();
    EXPECT_EQ(this->router.Tokens(), (Tokens{"C", "F4"}));
}

TYPED_TEST(FramedClientTest, StopWhileConnectedRaisesNothingAndResets)
{
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    this->client.Stop();
    // Abortive close: a reset, and for TLS no close notification either.
    EXPECT_EQ(peer->WaitForEnd(), PeerEnd::Reset);
    Settle();
    EXPECT_EQ(this->router.Tokens(), Tokens{"C"});
    // A stopped client stays quiet.
    const std::string f = PatternFrame(8);
    this->client.Send(f.data(), static_cast<int>(f.size()));
    Settle();
    EXPECT_EQ(this->router.Tokens(), Tokens{"C"});
}

TYPED_TEST(FramedClientTest, SendBeforeConnectedFailsThenConnectWorks)
{
    const std::string f = PatternFrame(12, 20);
    this->client.Send(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(this->router.WaitFor("F3"));
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    this->client.Send(f.data(), static_cast<int>(f.size()));
    std::string got;
    ASSERT_TRUE(peer->ReadExactly(f.size(), &got));
    EXPECT_TRUE(got == f);
    EXPECT_EQ(this->router.Tokens(), (Tokens{"F3", "C"}));
}

struct CallOrderCase
{
    const char* name;
    bool sendFirst;  // the sends come before Connect instead of after it
    bool accepting;  // the port has a listener
    int sends;
    Tokens expected;
};

// Connect and Send are called before Start, so they reach the I/O thread in call
// order, as when the caller is faster than the thread. Every send made while no
// connection is up fails on its own; a send after Connect closes the socket under
// the connect, which then reports its own failure too.
TYPED_TEST(FramedClientTest, SendsAroundConnectAreReportedInCallOrder)
{
    const std::vector<CallOrderCase> cases = {
        {"sends after connect, port refuses", false, false, 2, {"F3", "F3", "F2"}},
        {"sends after connect, port accepts", false, true, 2, {"F3", "F3", "F2"}},
        {"send before connect, port accepts", true, true, 1, {"F3", "C"}},
    };
    for (const CallOrderCase& oc : cases)
    {
        SCOPED_TRACE(oc.name);
        RecordingRouter router;
        typename TestFixture::Client client;
        TypeParam::Prepare(client);
        client.SetPacketRouter(&router);
        ASSERT_TRUE(client.Create(0, 0));
        RefusingPort refusing;
        auto listener = TypeParam::Listen();
        const unsigned short port = oc.accepting ? listener->Port() : refusing.Port();
        const std::string f = PatternFrame(12, 20);
        auto send = [&]
        {
            for (int i = 0; i < oc.sends; ++i) client.Send(f.data(), static_cast<int>(f.size()));
        };
        if (oc.sendFirst)
            send();
        client.Connect(kLoopback, port);
        if (!oc.sendFirst)
            send();
        client.Start();
        std::unique_ptr<PeerConnection> peer;
        if (oc.expected.back() == "C")
            peer = listener->AcceptReady();
        ASSERT_TRUE(router.WaitForCount(oc.expected.size()));
        // A negative check: nothing more may follow.
        Settle();
        client.Stop();
        EXPECT_EQ(router.Tokens(), oc.expected);
    }
}

TYPED_TEST(FramedClientTest, PeerThatDoesNotReadEndsInSendFailure)
{
    this->client.SetLimits({1024 * 1024, 15000});
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    // Far more than the socket buffers and the limit hold together.
    const std::string f = PatternFrame(64 * 1024 - 4);
    for (int i = 0; i < 600 && this->router.Tokens().size() == 1; ++i)
        this->client.Send(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(this->router.WaitFor("F3"));
    const Tokens tokens = this->router.Tokens();
    EXPECT_EQ(tokens.front(), "C");
    for (size_t i = 1; i < tokens.size(); ++i) EXPECT_EQ(tokens[i], "F3");
    // The connection was closed: a later send fails as a send.
    const size_t before = this->router.Tokens().size();
    this->client.Send(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(this->router.WaitForCount(before + 1));
    EXPECT_EQ(this->router.Tokens().back(), "F3");
}

TYPED_TEST(FramedClientTest, ConnectToAFullAcceptQueueTimesOut)
{
    corvane::test::FullBacklogPort full;
    this->client.SetLimits({8 * 1024 * 1024, 300});
    this->client.Connect(kLoopback, full.Port());
    ASSERT_TRUE(this->router.WaitForCount(1));
    this->client.Stop();
    EXPECT_EQ(this->router.Tokens(), Tokens{"F2"});
}

struct InRouterCase
{
    const char* name;
    bool destroy;  // drop the last handle instead of calling Stop
};

// Stop (or the last handle going) inside a router call, on the client's own
// thread: it must not wait for itself, and the frames left of the same read
// must not reach the router afterwards.
TYPED_TEST(FramedClientTest, StopInsideTheRouterEndsDeliveryAtOnce)
{
    const std::string frames = [] {
        std::string all;
        for (int i = 0; i < 20; ++i) all += PatternFrame(30, 48, static_cast<unsigned>(i));
        return all;
    }();
    for (const InRouterCase& rc : {InRouterCase{"stop", false}, InRouterCase{"destroy", true}})
    {
        SCOPED_TRACE(rc.name);
        for (int run = 0; run < 20; ++run)
        {
            RecordingRouter router;
            auto client = std::make_unique<typename TestFixture::Client>();
            std::atomic<bool> stopped{false};
            std::atomic<int> callsAfterStop{0};
            router.onPacket = [&](const std::string& token)
            {
                if (stopped)
                {
                    ++callsAfterStop;
                    return;
                }
                if (token.compare(0, 6, "frame:") != 0)
                    return;
                if (rc.destroy)
                    client.reset();
                else
                    client->Stop();
                stopped = true;
            };
            TypeParam::Prepare(*client);
            client->SetPacketRouter(&router);
            client->Create(0, 0);
            client->Start();
            auto listener = TypeParam::Listen();
            client->Connect(kLoopback, listener->Port());
            auto peer = listener->AcceptReady();
            ASSERT_TRUE(peer);
            ASSERT_TRUE(router.WaitFor("C"));
            ASSERT_TRUE(peer->WriteAll(frames));
            ASSERT_TRUE(router.WaitFor("frame:34"));
            // The router's handler touches `client` on the client's thread; wait
            // (bounded) until it has, before this thread touches it again.
            for (int i = 0; i < 2000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(stopped);
            // The close reaches the peer once the client's thread is done with it.
            const PeerEnd end = peer->WaitForEnd();
            EXPECT_TRUE(end == PeerEnd::Reset || end == PeerEnd::Eof);
            client.reset();
            EXPECT_EQ(callsAfterStop.load(), 0);
            EXPECT_EQ(router.Tokens(), (Tokens{"C", "frame:34"}));
        }
    }
}

TYPED_TEST(FramedClientTest, ReconnectAfterPeerClose)
{
    auto first = TypeParam::Listen();
    auto peer1 = this->ConnectToPeer(*first);
    peer1->CloseGraceful();
    ASSERT_TRUE(this->router.WaitFor("F4"));
    auto second = TypeParam::Listen();
    this->client.Connect(kLoopback, second->Port());
    auto peer2 = second->AcceptReady();
    ASSERT_TRUE(peer2);
    ASSERT_TRUE(this->router.WaitForCount(3));
    const std::string f = PatternFrame(300, 48, 9);
    ASSERT_TRUE(peer2->WriteAll(f));
    ASSERT_TRUE(this->router.WaitForCount(4));
    EXPECT_EQ(this->router.Tokens(), (Tokens{"C", "F4", "C", "frame:304"}));
    EXPECT_TRUE(this->router.Packets()[3] == f);
}

TYPED_TEST(FramedClientTest, RouterExceptionClosesWithReasonFour)
{
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    this->router.ThrowOnFrames(true);
    ASSERT_TRUE(peer->WriteAll(PatternFrame(10) + PatternFrame(10)));
    ASSERT_TRUE(this->router.WaitFor("F4"));
    const PeerEnd end = peer->WaitForEnd();
    EXPECT_TRUE(end == PeerEnd::Reset || end == PeerEnd::Eof);
    Settle();
    this->client.Stop();
    // The second frame of the read is not delivered after the failure.
    EXPECT_EQ(this->router.Tokens(), (Tokens{"C", "frame:14", "F4"}));
}

TYPED_TEST(FramedClientTest, SendingToAResetPeerFailsWithoutSignal)
{
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    peer->CloseAbortive();
    // Writes race the reset: whichever the client notices first, the process
    // must live on (no SIGPIPE) and the connection be reported lost.
    const std::string big = PatternFrame(64 * 1024 - 4);
    for (int i = 0; i < 32; ++i) this->client.Send(big.data(), static_cast<int>(big.size()));
    ASSERT_TRUE(this->router.WaitForCount(2));
    Settle();
    auto tokens = this->router.Tokens();
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], "C");
    EXPECT_TRUE(tokens[1] == "F3" || tokens[1] == "F4") << tokens[1];

    // Once the socket is closed, a send fails as a send.
    const size_t before = tokens.size();
    const std::string f = PatternFrame(64);
    this->client.Send(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(this->router.WaitForCount(before + 1));
    EXPECT_EQ(this->router.Tokens().back(), "F3");
}

TYPED_TEST(FramedClientTest, CopiesShareOneConnection)
{
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);
    {
        typename TestFixture::Client copy(this->client);
        const std::string f = PatternFrame(40, 21);
        copy.Send(f.data(), static_cast<int>(f.size()));
        std::string got;
        ASSERT_TRUE(peer->ReadExactly(f.size(), &got));
        EXPECT_TRUE(got == f);
        typename TestFixture::Client assigned;
        assigned = copy;
        assigned.Stop();
    }
    EXPECT_EQ(peer->WaitForEnd(), PeerEnd::Reset);
}

TYPED_TEST(FramedClientTest, CreateBindsTheGivenPortAndReportsBindFailure)
{
    // A port bound (not listening) by someone else cannot be bound again.
    RefusingPort taken;
    typename TestFixture::Client other;
    try
    {
        other.Create(0, taken.Port());
        ADD_FAILURE() << "binding a taken port succeeded";
    }
    catch (const boost::system::system_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos);
    }

    // A free port: ask the kernel for one, release it and bind the client to it.
    unsigned short port = 0;
    {
        RefusingPort probe;
        port = probe.Port();
    }
    typename TestFixture::Client bound;
    RecordingRouter router;
    TypeParam::Prepare(bound);
    bound.SetPacketRouter(&router);
    ASSERT_TRUE(bound.Create(0, port));
    bound.Start();
    auto listener = TypeParam::Listen();
    bound.Connect(kLoopback, listener->Port());
    auto peer = listener->AcceptReady();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->RemotePort(), port);
    ASSERT_TRUE(router.WaitFor("C"));
    bound.Stop();
}

TYPED_TEST(FramedClientTest, LastHandleDroppedInsideTheRouter)
{
    // The owner lets go of the client while handling its failure report: the
    // I/O thread must not wait for itself, and nothing may be used after free.
    auto owned = std::make_unique<typename TestFixture::Client>();
    RecordingRouter router;
    std::atomic<bool> dropped{false};
    router.onPacket = [&](const std::string& token)
    {
        if (token == "F4")
        {
            owned.reset();
            dropped = true;
        }
    };
    TypeParam::Prepare(*owned);
    owned->SetPacketRouter(&router);
    owned->Create(0, 0);
    owned->Start();
    auto listener = TypeParam::Listen();
    owned->Connect(kLoopback, listener->Port());
    auto peer = listener->AcceptReady();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(router.WaitFor("C"));
    peer->CloseGraceful();
    ASSERT_TRUE(router.WaitFor("F4"));
    for (int i = 0; i < 200 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(dropped);
    Settle();
    EXPECT_EQ(router.Tokens(), (Tokens{"C", "F4"}));
}

// A stopped client's I/O thread runs the next client's service: a connection
// attempt does not wait for a new thread to get its first turn on a processor.
// Threads are told apart by their kernel ids, which are not handed out again
// soon (a new thread's std::thread::id may repeat a finished one's).
TYPED_TEST(FramedClientTest, TheNextClientRunsOnAThreadThatWasThere)
{
    this->client.Stop();
    RefusingPort refusing;
    for (int i = 0; i < 2; ++i)
    {
        std::set<pid_t> there;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            there.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
        typename TestFixture::Client next;
        RecordingRouter router;
        std::atomic<pid_t> ioThread{0};
        router.onPacket = [&](const std::string&) { ioThread = static_cast<pid_t>(::gettid()); };
        TypeParam::Prepare(next);
        next.SetPacketRouter(&router);
        ASSERT_TRUE(next.Create(0, 0));
        ASSERT_TRUE(next.Start());
        next.Connect(kLoopback, refusing.Port());
        ASSERT_TRUE(router.WaitFor("F2"));
        next.Stop();
        EXPECT_EQ(there.count(ioThread.load()), 1u) << "client " << i << " got a new I/O thread";
    }
}

// Eight threads send 50 frames of 64 KB each at once to a peer that reads
// slowly: every frame must arrive whole, and each thread's frames in order.
TYPED_TEST(FramedClientTest, ConcurrentSendersKeepFramesWholeAndOrdered)
{
    constexpr int kThreads = 8, kFrames = 50;
    constexpr size_t kBody = 64 * 1024 - 4;
    // All of it may be queued at once: the limit on unsent bytes is not the point here.
    this->client.SetLimits({64 * 1024 * 1024, 15000});
    auto listener = TypeParam::Listen();
    auto peer = this->ConnectToPeer(*listener);

    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back(
            [&, t]
            {
                while (!go) std::this_thread::yield();
                for (int s = 0; s < kFrames; ++s)
                {
                    std::string body(kBody, '\0');
                    for (size_t i = 8; i < kBody; ++i)
                        body[i] = static_cast<char>((t * 31 + s * 7 + i) & 0xff);
                    std::memcpy(&body[0], &t, 4);
                    std::memcpy(&body[4], &s, 4);
                    const std::string frame = MakeFrame(static_cast<int32_t>(kBody), body);
                    this->client.Send(frame.data(), static_cast<int>(frame.size()));
                }
            });
    go = true;

    std::vector<int> nextSeq(kThreads, 0);
    int bad = 0;
    std::string stream, chunk;
    size_t reads = 0;
    for (int received = 0; received < kThreads * kFrames && bad == 0;)
    {
        if (!peer->ReadSome(16 * 1024, &chunk))
        {
            ADD_FAILURE() << "stream ended after " << received << " frames";
            break;
        }
        stream += chunk;
        if (++reads % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        size_t off = 0;
        while (stream.size() - off >= kBody + 4)
        {
            const int32_t len = RecordingRouter::ReadInt(stream, off);
            int t = -1, s = -1;
            std::memcpy(&t, &stream[off + 4], 4);
            std::memcpy(&s, &stream[off + 8], 4);
            bool ok = len == static_cast<int32_t>(kBody) && t >= 0 && t < kThreads && s == nextSeq[t];
            for (size_t i = 8; ok && i < kBody; ++i)
                ok = static_cast<unsigned char>(stream[off + 4 + i]) == ((t * 31 + s * 7 + i) & 0xff);
            if (!ok)
            {
                ++bad;
                break;
            }
            ++nextSeq[t];
            ++received;
            off += kBody + 4;
        }
        stream.erase(0, off);
    }
    for (auto& th : senders) th.join();
    EXPECT_EQ(bad, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextSeq[t], kFrames) << "thread " << t;
    EXPECT_EQ(this->router.Tokens(), Tokens{"C"});
}

// ---- plain only ----

class PlainClientTest : public FramedClientTest<PlainKind>
{
};

TEST_F(PlainClientTest, ShutdownPacketArrivesWholeThenEndOfStream)
{
    auto listener = PlainKind::Listen();
    auto peer = ConnectToPeer(*listener);
    const std::string a = PatternFrame(1000, 30), last = PatternFrame(300000, 31, 5);
    client.Send(a.data(), static_cast<int>(a.size()));
    client.SendShutdownPacket(last.data(), static_cast<int>(last.size()));
    std::string got;
    ASSERT_TRUE(peer->ReadExactly(a.size() + last.size(), &got));
    EXPECT_TRUE(got == a + last);
    EXPECT_EQ(peer->WaitForEnd(), PeerEnd::Eof);
    Settle();
    EXPECT_EQ(router.Tokens(), Tokens{"C"});
}

// ---- TLS only ----

class TlsClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.AddCaFile(Ca().caCert));
        client.SetPacketRouter(&router);
        client.Create(0, 0);
        client.Start();
    }
    void TearDown() override { client.Stop(); }

    RecordingRouter router;
    ORLUTIL::STcpClient client;
};

TEST_F(TlsClientTest, ConnectedOnlyAfterTheHandshake)
{
    LoopbackListener listener(Ca().leafCert, Ca().leafKey);
    client.Connect(kLoopback, listener.Port());
    auto peer = listener.AcceptTls();
    ASSERT_TRUE(peer);
    // TCP is up but the server has not answered the hello yet.
    Settle();
    EXPECT_TRUE(router.Tokens().empty());
    ASSERT_TRUE(peer->Handshake());
    ASSERT_TRUE(router.WaitFor("C"));
}

TEST_F(TlsClientTest, NonTlsPeerFailsAsConnect)
{
    LoopbackListener listener;  // plain TCP
    client.Connect(kLoopback, listener.Port());
    auto peer = listener.Accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->WriteAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(router.WaitForCount(1));
    Settle();
    EXPECT_EQ(router.Tokens(), Tokens{"F2"});
}

struct StalledHandshakeCase
{
    const char* name;
    std::string reply;  // what the server sends after reading the hello, then nothing
};

TEST_F(TlsClientTest, HandshakeThatStallsTimesOut)
{
    const std::vector<StalledHandshakeCase> cases = {
        {"silent after the hello", ""},
        {"a record header, then nothing", std::string("\x16\x03\x03\x00\x40", 5)},
    };
    for (const auto& hc : cases)
    {
        SCOPED_TRACE(hc.name);
        RecordingRouter router;
        ORLUTIL::STcpClient tls;
        ASSERT_TRUE(tls.AddCaFile(Ca().caCert));
        tls.SetLimits({8 * 1024 * 1024, 300});
        tls.SetPacketRouter(&router);
        tls.Create(0, 0);
        tls.Start();
        LoopbackListener listener;  // a plain server: it reads the hello as bytes
        tls.Connect(kLoopback, listener.Port());
        auto peer = listener.Accept();
        ASSERT_TRUE(peer);
        std::string hello;
        ASSERT_TRUE(peer->ReadSome(16 * 1024, &hello));
        if (!hc.reply.empty())
            ASSERT_TRUE(peer->WriteAll(hc.reply));
        ASSERT_TRUE(router.WaitForCount(1));
        tls.Stop();
        EXPECT_EQ(router.Tokens(), Tokens{"F2"});
    }
}

struct UntrustedCase
{
    const char* name;
    std::string cert, key;
    std::string hostName;  // empty: the dialled address is checked
};

TEST(TlsVerificationTest, UntrustedPeersFailWithReasonTwo)
{
    const auto& ca = Ca();
    const std::vector<UntrustedCase> cases = {
        {"self-signed", ca.selfSignedCert, ca.selfSignedKey, ""},
        {"expired", ca.expiredCert, ca.expiredKey, ""},
        {"wrong name, address checked", ca.wrongNameCert, ca.wrongNameKey, ""},
        {"wrong name, host name checked", ca.wrongNameCert, ca.wrongNameKey, "localhost"},
        {"valid leaf, other host name", ca.leafCert, ca.leafKey, "other.invalid"},
    };
    for (const auto& uc : cases)
    {
        SCOPED_TRACE(uc.name);
        RecordingRouter router;
        ORLUTIL::STcpClient client;
        ASSERT_TRUE(client.AddCaFile(ca.caCert));
        if (!uc.hostName.empty())
            client.SetHostName(uc.hostName);
        client.SetPacketRouter(&router);
        client.Create(0, 0);
        client.Start();
        LoopbackListener listener(uc.cert, uc.key);
        client.Connect(kLoopback, listener.Port());
        auto peer = listener.AcceptTls();
        ASSERT_TRUE(peer);
        EXPECT_FALSE(peer->Handshake());
        ASSERT_TRUE(router.WaitForCount(1));
        Settle();
        client.Stop();
        EXPECT_EQ(router.Tokens(), Tokens{"F2"});
    }
}

TEST(TlsVerificationTest, TrustedPeersConnect)
{
    const auto& ca = Ca();
    for (const std::string host : {"", "localhost", "127.0.0.1"})
    {
        SCOPED_TRACE("host name '" + host + "'");
        RecordingRouter router;
        ORLUTIL::STcpClient client;
        ASSERT_TRUE(client.AddCaFile(ca.caCert));
        if (!host.empty())
            client.SetHostName(host);
        client.SetPacketRouter(&router);
        client.Create(0, 0);
        client.Start();
        LoopbackListener listener(ca.leafCert, ca.leafKey);
        client.Connect(kLoopback, listener.Port());
        auto peer = listener.AcceptTls();
        ASSERT_TRUE(peer);
        EXPECT_TRUE(peer->Handshake());
        ASSERT_TRUE(router.WaitForCount(1));
        client.Stop();
        EXPECT_EQ(router.Tokens(), Tokens{"C"});
    }
}

TEST(TlsVerificationTest, TestCaIsNotTrustedUnlessAdded)
{
    RecordingRouter router;
    ORLUTIL::STcpClient client;
    client.SetPacketRouter(&router);
    client.Create(0, 0);
    client.Start();
    LoopbackListener listener(Ca().leafCert, Ca().leafKey);
    client.Connect(kLoopback, listener.Port());
    auto peer = listener.AcceptTls();
    ASSERT_TRUE(peer);
    EXPECT_FALSE(peer->Handshake());
    ASSERT_TRUE(router.WaitForCount(1));
    client.Stop();
    EXPECT_EQ(router.Tokens(), Tokens{"F2"});
}

TEST(TlsVerificationTest, MissingCaFileIsReported)
{
    ORLUTIL::STcpClient client;
    EXPECT_FALSE(client.AddCaFile(Ca().folder + "/does-not-exist.pem"));
}
}  // namespace
