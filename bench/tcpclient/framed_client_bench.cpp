// Frames per second and bytes per second through loopback for the framed TCP
// and TLS clients, each next to a raw Boost.Asio loop moving the same bytes in
// the same binary:
//   Send: client -> peer. The client queues each frame with Send; the raw loop
//         writes each frame with one blocking write.
//   Recv: peer -> client. The client cuts frames and hands them to a router;
//         the raw loop reads 100 KiB at a time and cuts frames itself.
// The peer is the same for both (a plain or TLS loopback server in a thread).
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "brannic/log/TraceLog.h"
#include "brannic/stcpclient/STcpClient.h"
#include "brannic/tcpclient/TcpClient.h"
#include "support/TestCa.h"
#include "tcpclient/LoopbackPeer.h"

namespace
{
using corvane::test::kLoopback;
using corvane::test::LoopbackListener;
using corvane::test::PeerConnection;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr size_t kBytesPerIteration = 4 * 1024 * 1024;

corvane::test::TestCa& Ca()
{
    static corvane::test::TestCa ca;
    return ca;
}

std::string Frame(size_t frameSize)
{
    std::string f(frameSize, 'x');
    const uint32_t body = static_cast<uint32_t>(frameSize - 4);
    std::memcpy(&f[0], &body, 4);  // little-endian host
    f[4] = 48;
    return f;
}

// The frames one benchmark run moves per iteration, and the report of what it moved.
struct FrameRun
{
    explicit FrameRun(const benchmark::State& state)
        : frameSize(static_cast<size_t>(state.range(0))),
          frames(std::max<size_t>(1, kBytesPerIteration / frameSize)),
          frame(Frame(frameSize))
    {
    }
    // All frames of one iteration back to back.
    std::string Batch() const
    {
        std::string batch;
        for (size_t i = 0; i < frames; ++i) batch += frame;
        return batch;
    }
    void Report(benchmark::State& state) const
    {
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * frameSize));
    }

    const size_t frameSize;
    const size_t frames;
    const std::string frame;
};

// Counts up to a target and wakes the waiting benchmark thread.
class Counter
{
public:
    void Add(uint64_t n)
    {
        const uint64_t now = m_value.fetch_add(n) + n;
        if (now >= m_target.load())
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_cv.notify_all();
        }
    }
    void WaitFor(uint64_t target)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_target = target;
        m_cv.wait(lock, [&] { return m_value.load() >= target; });
    }
    uint64_t Value() const { return m_value.load(); }

private:
    std::atomic<uint64_t> m_value{0};
    std::atomic<uint64_t> m_target{~0ull};
    std::mutex m_lock;
    std::condition_variable m_cv;
};

std::unique_ptr<LoopbackListener> Listen(bool tls)
{
    return tls ? std::make_unique<LoopbackListener>(Ca().leafCert, Ca().leafKey)
               : std::make_unique<LoopbackListener>();
}

// The peer of the Send benchmarks: reads and counts everything.
class SinkPeer
{
public:
    explicit SinkPeer(bool tls) : m_listener(Listen(tls))
    {
        m_thread = std::thread(
            [this]
            {
                auto peer = m_listener->AcceptReady();
                if (!peer)
                    return;
                std::string buf;
                while (peer->ReadSome(256 * 1024, &buf)) bytes.Add(buf.size());
            });
    }
    ~SinkPeer() { m_thread.join(); }
    unsigned short Port() const { return m_listener->Port(); }
    Counter bytes;

private:
    std::unique_ptr<LoopbackListener> m_listener;
    std::thread m_thread;
};

// The peer of the Recv benchmarks: writes one batch of frames per request.
class SourcePeer
{
public:
    SourcePeer(bool tls, std::string batch) : m_listener(Listen(tls)), m_batch(std::move(batch))
    {
        m_thread = std::thread(
            [this]
            {
                auto peer = m_listener->AcceptReady();
                for (;;)
                {
                    std::unique_lock<std::mutex> lock(m_lock);
                    m_cv.wait(lock, [&] { return m_requests > 0 || m_quit; });
                    if (m_quit || !peer)
                        return;
                    --m_requests;
                    lock.unlock();
                    if (!peer->WriteAll(m_batch))
                        return;
                }
            });
    }
    ~SourcePeer()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Request()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_requests;
        }
        m_cv.notify_all();
    }
    unsigned short Port() const { return m_listener->Port(); }

private:
    std::unique_ptr<LoopbackListener> m_listener;
    std::string m_batch;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_requests = 0;
    bool m_quit = false;
};

class CountingRouter : public ORLUTIL::IPacketRouter
{
public:
    void OnReceivePacket(const char* data, int length) override
    {
        if (length >= 5 && static_cast<unsigned char>(data[4]) == ORLUTIL::NOTIFY_CMD_CONNECTED &&
            length == ORLUTIL::NOTIFY_CONNECTED_PACKET_LEN)
            connected.Add(1);
        else
            frames.Add(1);
    }
    Counter connected;
    Counter frames;
};

// Starts the client and connects it to the peer at `port`; returns once the router saw it connect.
template <class Client>
void ConnectClient(Client& client, CountingRouter& router, unsigned short port)
{
    if constexpr (std::is_same<Client, ORLUTIL::STcpClient>::value)
        client.AddCaFile(Ca().caCert);
    client.SetPacketRouter(&router);
    client.Create(0, 0);
    client.Start();
    client.Connect(kLoopback, port);
    router.connected.WaitFor(1);
}

// Silences the library's trace log for one run: shows what the per-call log
// lines (a file open, write and close for each plain Send) cost on top.
class TraceSwitch
{
public:
    explicit TraceSwitch(bool on)
        : m_file(ORLUTIL::Trace::TraceFileChannel().threshold),
          m_console(ORLUTIL::Trace::TraceConsoleChannel().threshold)
    {
        if (!on)
            ORLUTIL::Trace::TraceFileChannel().threshold = ORLUTIL::Trace::TraceConsoleChannel().threshold =
                100;
    }
    ~TraceSwitch()
    {
        ORLUTIL::Trace::TraceFileChannel().threshold = m_file;
        ORLUTIL::Trace::TraceConsoleChannel().threshold = m_console;
    }

private:
    int m_file, m_console;
};

template <class Client, bool kTrace = true>
void BM_ClientSend(benchmark::State& state)
{
    TraceSwitch trace(kTrace);
    constexpr bool tls = std::is_same<Client, ORLUTIL::STcpClient>::value;
    const FrameRun run(state);
    SinkPeer sink(tls);
    CountingRouter router;
    Client client;
    ConnectClient(client, router, sink.Port());
    uint64_t target = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < run.frames; ++i)
            client.Send(run.frame.data(), static_cast<int>(run.frame.size()));
        target += run.frames * run.frameSize;
        sink.bytes.WaitFor(target);
    }
    client.Stop();
    run.Report(state);
}

template <class Client, bool kTrace = true>
void BM_ClientRecv(benchmark::State& state)
{
    TraceSwitch trace(kTrace);
    constexpr bool tls = std::is_same<Client, ORLUTIL::STcpClient>::value;
    const FrameRun run(state);
    SourcePeer source(tls, run.Batch());
    CountingRouter router;
    Client client;
    ConnectClient(client, router, source.Port());
    uint64_t target = 0;
    for (auto _ : state)
    {
        source.Request();
        target += run.frames;
        router.frames.WaitFor(target);
    }
    client.Stop();
    run.Report(state);
}

// The raw loops: one blocking Asio stream, plain or TLS (verified the same way).
class RawStream
{
public:
    RawStream(bool tls, unsigned short port)
        : m_tls(tls), m_ctx(asio::ssl::context::tls_client), m_stream(m_io, m_ctx)
    {
        const tcp::endpoint ep(asio::ip::address_v4(kLoopback), port);
        m_stream.next_layer().connect(ep);
        if (m_tls)
        {
            m_ctx.load_verify_file(Ca().caCert);
            m_stream.set_verify_mode(asio::ssl::verify_peer);
            m_stream.handshake(asio::ssl::stream_base::client);
        }
    }
    void Write(const std::string& bytes)
    {
        if (m_tls)
            asio::write(m_stream, asio::buffer(bytes));
        else
            asio::write(m_stream.next_layer(), asio::buffer(bytes));
    }
    size_t ReadSome(std::vector<char>& buf)
    {
        return m_tls ? m_stream.read_some(asio::buffer(buf))
                     : m_stream.next_layer().read_some(asio::buffer(buf));
    }
    void Close()
    {
        boost::system::error_code ec;
        m_stream.next_layer().close(ec);
    }

private:
    bool m_tls;
    asio::io_context m_io;
    asio::ssl::context m_ctx;
    asio::ssl::stream<tcp::socket> m_stream;
};

void BM_RawSend(benchmark::State& state, bool tls)
{
    const FrameRun run(state);
    SinkPeer sink(tls);
    RawStream raw(tls, sink.Port());
    uint64_t target = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < run.frames; ++i) raw.Write(run.frame);
        target += run.frames * run.frameSize;
        sink.bytes.WaitFor(target);
    }
    raw.Close();
    run.Report(state);
}

void BM_RawRecv(benchmark::State& state, bool tls)
{
    const FrameRun run(state);
    SourcePeer source(tls, run.Batch());
    RawStream raw(tls, source.Port());
    std::vector<char> buf(102400);
    std::string pending;
    for (auto _ : state)
    {
        source.Request();
        size_t got = 0;
        while (got < run.frames)
        {
            const size_t n = raw.ReadSome(buf);
            pending.append(buf.data(), n);
            size_t off = 0;
            while (pending.size() - off >= 4)
            {
                uint32_t len = 0;
                std::memcpy(&len, pending.data() + off, 4);
                if (pending.size() - off < len + 4)
                    break;
                benchmark::DoNotOptimize(pending.data() + off);
                off += len + 4;
                ++got;
            }
            pending.erase(0, off);
        }
    }
    raw.Close();
    run.Report(state);
}

void FrameSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64)->Arg(1024)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);
}
// The same six runs for each transport, named "<transport>/<direction>/<who>".
template <class Client>
void RegisterTransport(const std::string& transport, bool tls)
{
    benchmark::RegisterBenchmark((transport + "/Send/Client").c_str(), BM_ClientSend<Client>)
        ->Apply(FrameSizes);
    benchmark::RegisterBenchmark((transport + "/Send/ClientTraceOff").c_str(), BM_ClientSend<Client, false>)
        ->Apply(FrameSizes);
    benchmark::RegisterBenchmark((transport + "/Send/RawAsio").c_str(), BM_RawSend, tls)->Apply(FrameSizes);
    benchmark::RegisterBenchmark((transport + "/Recv/Client").c_str(), BM_ClientRecv<Client>)
        ->Apply(FrameSizes);
    benchmark::RegisterBenchmark((transport + "/Recv/ClientTraceOff").c_str(), BM_ClientRecv<Client, false>)
        ->Apply(FrameSizes);
    benchmark::RegisterBenchmark((transport + "/Recv/RawAsio").c_str(), BM_RawRecv, tls)->Apply(FrameSizes);
}
}  // namespace

// Building, starting, stopping and dropping one client, as the program's server
// connection does for each connection attempt; the plain client is the peer of
// the TLS one (the difference is the TLS context).
template <class Client>
void BM_ClientLifeCycle(benchmark::State& state)
{
    for (auto _ : state)
    {
        Client client;
        if constexpr (std::is_same<Client, ORLUTIL::STcpClient>::value)
            client.AddCaFile(Ca().caCert);
        client.Create(0, 0);
        client.Start();
        client.Stop();
    }
}

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("Plain/LifeCycle/Client", BM_ClientLifeCycle<ORLUTIL::TcpClient>);
    benchmark::RegisterBenchmark("Tls/LifeCycle/Client", BM_ClientLifeCycle<ORLUTIL::STcpClient>);
    RegisterTransport<ORLUTIL::TcpClient>("Plain", false);
    RegisterTransport<ORLUTIL::STcpClient>("Tls", true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
