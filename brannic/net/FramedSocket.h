#pragma once
// The connection logic shared by the plain and the TLS client: connect, frame
// cutting, the write queue, notification packets and closing. A `Policy`
// supplies the stream type, the step between TCP connect and "connected" (the
// TLS handshake), and the names and channel of the log lines.
//
// Threading: every socket operation, every router call and every touch of the
// stream, the pending bytes and the write queue happen on the I/O thread. The
// calling threads only log, copy bytes into the outbox (under a lock) and post.
//
// Sends and connects keep their call order: each send carries the number of the
// last Connect called before it, and the I/O thread takes a send only once that
// connect has been started. A send that finds no connection fails on its own
// (reason 3), one report per Send.
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brannic/log/TraceLog.h"
#include "brannic/log/NamedLog.h"
#include "brannic/tcpclient/TcpClient.h"

// One log line named after the policy's class and source file; `method` is a
// literal. The whole name is put together once per statement, not per line:
// the send path logs every frame.
#define BRANNIC_SOCKET_LOG(level, method, ...)                                                      \
    do                                                                                              \
    {                                                                                               \
        ::ORLUTIL::Trace::TraceChannel& socketCh_ = Policy::Channel();                              \
        if ((level) >= socketCh_.threshold)                                                         \
        {                                                                                           \
            static const char* const socketFn_ =                                                    \
                ::ORLUTIL::LogLine::KeptText(std::string(Policy::kClassName) + "::" + (method));    \
            ::ORLUTIL::Trace::TraceRecord socketRec_(socketCh_, (level), Policy::kSourceFile, socketFn_); \
            socketRec_.Format(__VA_ARGS__);                                                         \
        }                                                                                           \
    } while (0)

namespace ORLUTIL
{
namespace Net
{
using boost::asio::ip::tcp;

enum : size_t
{
    kReadBufferSize = 102400,
    // Batches stay small enough to be copied in and written out while still in
    // the cache; a larger frame makes a batch of its own.
    kBatchBytes = 256 * 1024,
    // Emptied batch buffers kept for reuse, up to this much memory: a burst
    // then runs on warm buffers instead of fresh pages from the system.
    kMaxSpareBytes = 8 * 1024 * 1024,
};

// Distinct numbers for the "class:" field of the log lines.
int NextSocketIdentity();

// The fifth byte of a frame (its command), or -1 when the data is shorter.
inline int FifthByte(const char* data, size_t len, bool asSigned)
{
    if (data == nullptr || len < 5)
        return -1;
    return asSigned ? static_cast<int>(static_cast<signed char>(data[4]))
                    : static_cast<int>(static_cast<unsigned char>(data[4]));
}

template <class Policy>
class CFramedSocket : public std::enable_shared_from_this<CFramedSocket<Policy>>
{
public:
    using Stream = typename Policy::Stream;

    CFramedSocket(boost::asio::io_context& io, Policy policy)
        : m_io(io),
          m_policy(std::move(policy)),
          m_identity(NextSocketIdentity()),
          m_connectTimer(io),
          m_readBuffer(kReadBufferSize)
    {
        m_stream = m_policy.NewStream(m_io);
        boost::system::error_code ec;
        Policy::Lowest(*m_stream).open(tcp::v4(), ec);
    }

    CFramedSocket(const CFramedSocket&) = delete;
    CFramedSocket& operator=(const CFramedSocket&) = delete;

    Policy& GetPolicy() { return m_policy; }
    int Identity() const { return m_identity; }

    void SetPacketRouter(IPacketRouter* router) { m_router.store(router, std::memory_order_release); }

    // Applies to later sends and connects.
    void SetLimits(const FramedClientLimits& limits)
    {
        m_maxUnsentBytes.store(limits.maxUnsentBytes, std::memory_order_relaxed);
        m_connectTimeoutMs.store(limits.connectTimeoutMs, std::memory_order_relaxed);
    }

    // Any thread: while paused no read is started; a read parked by the pause
    // is started again on the I/O thread once unpaused.
    void PauseReading(bool pause)
    {
        m_readPaused.store(pause, std::memory_order_release);
        if (pause)
            return;
        auto self = this->shared_from_this();
        boost::asio::post(m_io, [self] { self->__ResumeRead(); });
    }

    // Any thread: from now on no router call begins. Called by Stop before it
    // hands the close to the I/O thread, so a Stop from inside a router call
    // also ends the delivery of the frames of the current read.
    void MarkStopped() { m_stopped.store(true); }

    // Runs on the I/O thread, or on the caller's before the I/O thread exists.
    // Throws boost::system::system_error naming "bind".
    void Bind(unsigned short port)
    {
        tcp::socket& sock = __PrepareStream();
        boost::system::error_code ec;
        if (!sock.is_open())
            sock.open(tcp::v4(), ec);
        if (!ec)
            sock.bind(tcp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
        if (ec)
            throw boost::system::system_error(ec, "bind");
    }

    // Calling thread: log, then hand the work to the I/O thread.
    void Connect(uint32_t address, unsigned short port)
    {
        BRANNIC_SOCKET_LOG(6, "Connect", "Connect ip:%d port:%d class:%d", static_cast<int>(address),
                           static_cast<int>(port), m_identity);
        uint64_t epoch = 0;
        {
            std::lock_guard<std::mutex> lock(m_outboxLock);
            epoch = ++m_connectEpoch;
        }
        auto self = this->shared_from_this();
        boost::asio::post(m_io, [self, address, port, epoch] { self->__StartConnect(epoch, address, port); });
    }

    // Calling thread: log, copy and queue. One post wakes the I/O thread for
    // however many frames arrive before it gets to them.
    void Send(const char* data, int len, bool shutdown)
    {
        const size_t size = (data != nullptr && len > 0) ? static_cast<size_t>(len) : 0;
        if (Policy::kHasShutdownPacket)
            BRANNIC_SOCKET_LOG(6, "__Send", "Data send cmd: %d len: %d, shutdown:%d",
                               FifthByte(data, size, true), len, shutdown ? 1 : 0);
        else
            BRANNIC_SOCKET_LOG(6, "Send", "Data send cmd: %d len: %d", FifthByte(data, size, true), len);

        bool kick = false;
        {
            // Frames are appended to one batch buffer: the I/O thread writes a
            // whole batch at once, and buffers are reused, not allocated per frame.
            std::lock_guard<std::mutex> lock(m_outboxLock);
            if (m_unsentBytes + size > m_maxUnsentBytes.load(std::memory_order_relaxed))
            {
                // A peer that does not read must not make us hold without bound:
                // this send fails, and with it the connection, as a failed write.
                if (m_outbox.empty() || !m_outbox.back().overflow || m_outbox.back().epoch != m_connectEpoch)
                {
                    m_outbox.emplace_back();
                    m_outbox.back().overflow = true;
                    m_outbox.back().epoch = m_connectEpoch;
                }
                ++m_outbox.back().sends;
            }
            else
            {
                if (m_outbox.empty() || m_outbox.back().shutdown || m_outbox.back().overflow ||
                    m_outbox.back().epoch != m_connectEpoch || m_outbox.back().bytes.size() >= kBatchBytes)
                {
                    m_outbox.emplace_back();
                    m_outbox.back().epoch = m_connectEpoch;
                    if (!m_spare.empty())
                    {
                        m_spareBytes -= m_spare.back().capacity();
                        m_outbox.back().bytes = std::move(m_spare.back());
                        m_spare.pop_back();
                    }
                    else
                    {
                        m_outbox.back().bytes.reserve(kBatchBytes + size);
                    }
                }
                OutBatch& batch = m_outbox.back();
                batch.bytes.insert(batch.bytes.end(), data, data + size);
                batch.shutdown = shutdown;
                ++batch.sends;
                m_unsentBytes += size;
            }
            kick = !m_outboxKicked;
            m_outboxKicked = true;
        }
        if (kick)
        {
            auto self = this->shared_from_this();
            boost::asio::post(m_io, [self] { self->__DrainOutbox(); });
        }
    }

    // I/O thread (or the caller's when no I/O thread runs): the abortive close of
    // `Stop`. Afterwards nothing is reported any more.
    void CloseForStop()
    {
        m_stopped = true;
        BRANNIC_SOCKET_LOG(6, "Close", "tcp close class: %d", m_identity);
        boost::system::error_code ignored;
        m_connectTimer.cancel(ignored);
        __CloseAbortive();
    }

private:
    // The frame-cutting fuzz target hands reads straight to __CutFrames,
    // without a peer or a running I/O service.
    template <class>
    friend struct FrameCutterProbe;

    // Frames in call order; a batch ends with a shutdown frame, if any. An
    // overflow batch holds no bytes, only the sends refused for the limit.
    struct OutBatch
    {
        std::vector<char> bytes;
        uint32_t sends = 0;      // Send calls whose frames the batch holds
        uint64_t epoch = 0;      // the number of the last Connect called before them
        bool shutdown = false;
        bool overflow = false;
    };

    // The stream to bind or connect: a fresh one when the current socket was
    // closed or has already carried a connection (a TLS session is single-use).
    tcp::socket& __PrepareStream()
    {
        if (m_streamUsed || !Policy::Lowest(*m_stream).is_open())
        {
            // Operations still pending on the old stream end aborted and, being
            // of an older generation, report nothing.
            if (m_streamUsed)
            {
                __CloseAbortive();
                ++m_generation;
            }
            m_stream = m_policy.NewStream(m_io);
            m_streamUsed = false;
        }
        return Policy::Lowest(*m_stream);
    }

    void __StartConnect(uint64_t epoch, uint32_t address, unsigned short port)
    {
        if (m_stopped)
            return;
        // Sends made before this Connect was called: over a connection still up
        // they go down with it (this connect gives it up); with none they fail.
        m_startedEpoch = epoch - 1;
        __TakeOutbox();
        m_startedEpoch = epoch;
        if (m_connected)
        {
            __DropUnsent();
            __CloseAbortive();
        }
        else if (!m_writeQueue.empty())
        {
            __FailUnsent(boost::asio::error::not_connected, 0);
            if (m_stopped)
                return;
        }
        m_pending.clear();
        m_pendingOffset = 0;
        m_connected = false;
        m_readParked = false;  // a read parked for the old connection
        m_routerFailed = false;
        // Address 0 would reach this machine on Linux; it never names a server.
        if (address == 0)
        {
            __OnConnectFailed(-1);
            __StartWrite();
            return;
        }
        tcp::socket& sock = __PrepareStream();
        m_streamUsed = true;
        boost::system::error_code ec;
        if (!sock.is_open())
            sock.open(tcp::v4(), ec);
        if (ec)
        {
            __OnConnectFailed(-1);
            __StartWrite();
            return;
        }
        const uint64_t generation = ++m_generation;
        auto self = this->shared_from_this();
        std::shared_ptr<Stream> stream = m_stream;
        m_connecting = true;
        m_connectTimedOut = false;
        sock.async_connect(tcp::endpoint(boost::asio::ip::address_v4(address), port),
                           [self, stream, generation, address](const boost::system::error_code& result)
                           { self->__ConnectCallback(stream, generation, address, result); });
        // One limit for the TCP connect and the TLS handshake together: a peer
        // that never answers, or whose accept queue is full, ends as a connect failure.
        m_connectTimer.expires_after(
            std::chrono::milliseconds(std::max(0, m_connectTimeoutMs.load(std::memory_order_relaxed))));
        m_connectTimer.async_wait([self, generation](const boost::system::error_code& result)
                                  { self->__OnConnectTimeout(generation, result); });
        // Sends made after this Connect and before the connection is up fail now;
        // their close ends the connect too.
        __StartWrite();
    }

    void __OnConnectTimeout(uint64_t generation, const boost::system::error_code& ec)
    {
        if (ec || m_stopped || generation != m_generation || !m_connecting)
            return;
        m_connectTimedOut = true;
        // The connect or handshake in progress ends aborted, and reports the timeout.
        __CloseAbortive();
    }

    // The outcome a connect step reports: a timeout or a close under it
    // outweighs whatever the step itself saw.
    boost::system::error_code __ConnectOutcome(Stream& stream, const boost::system::error_code& ec) const
    {
        if (m_connectTimedOut)
            return boost::asio::error::timed_out;
        if (!ec && !Policy::Lowest(stream).is_open())
            return boost::asio::error::operation_aborted;
        return ec;
    }

    void __ConnectCallback(const std::shared_ptr<Stream>& stream, uint64_t generation, uint32_t address,
                           const boost::system::error_code& result)
    {
        if (m_stopped || generation != m_generation)
            return;
        const boost::system::error_code ec = __ConnectOutcome(*stream, result);
        if constexpr (Policy::kHandshake)
        {
            if (ec)
            {
                __OnConnectFailed(ec.value());
                return;
            }
            boost::system::error_code prepEc = m_policy.PrepareHandshake(*stream, address);
            if (prepEc)
            {
                __LogConnectOutcome("__OnHandshake", prepEc);
                __OnConnectFailed(prepEc.value());
                __CloseAbortive();
                return;
            }
            auto self = this->shared_from_this();
            stream->async_handshake(Policy::kClientHandshake,
                                    [self, stream, generation](const boost::system::error_code& r)
                                    { self->__OnHandshake(stream, generation, r); });
        }
        else
        {
            __LogConnectOutcome("__ConnectCallback", ec);
            if (ec)
            {
                __OnConnectFailed(ec.value());
                return;
            }
            __OnConnected();
        }
    }

    void __OnHandshake(const std::shared_ptr<Stream>& stream, uint64_t generation,
                       const boost::system::error_code& result)
    {
        if (m_stopped || generation != m_generation)
            return;
        const boost::system::error_code ec = __ConnectOutcome(*stream, result);
        __LogConnectOutcome("__OnHandshake", ec);
        if (ec)
        {
            __OnConnectFailed(ec.value());
            // A half-made TLS session cannot be reused; the next Connect makes a new one.
            __CloseAbortive();
            return;
        }
        __OnConnected();
    }

    void __LogConnectOutcome(const char* method, const boost::system::error_code& ec)
    {
        const std::string text = ec.message();
        BRANNIC_NAMED_LOG(Policy::Channel(), 6, Policy::kSourceFile, std::string(Policy::kClassName) + "::" + method,
                          "Connect callback message:%s class:%d", text.c_str(), m_identity);
    }

    void __OnConnected()
    {
        __EndConnecting();
        m_connected = true;
        // Frames leave in whole batches already; holding a short batch back for
        // an acknowledgement (Nagle) only adds latency to every request.
        boost::system::error_code ignored;
        Policy::Lowest(*m_stream).set_option(tcp::no_delay(true), ignored);
        NotifyConnectedPacket packet;
        if (!__Deliver(reinterpret_cast<const char*>(&packet), sizeof packet))
            return;
        __StartRead();
        // Frames queued while the connect was running go out now.
        __StartWrite();
    }

    void __EndConnecting()
    {
        m_connecting = false;
        boost::system::error_code ignored;
        m_connectTimer.cancel(ignored);
    }

    void __OnConnectFailed(int code)
    {
        __EndConnecting();
        BRANNIC_SOCKET_LOG(6, "__OnConnectFailed", "Connect failed errorCode: %d", code);
        __NotifyFailure(NOTIFY_FAIL_CONNECT);
    }

    // ---- reading ----

    void __StartRead()
    {
        if (m_stopped)
            return;
        if (!Policy::Lowest(*m_stream).is_open())
        {
            // The socket was closed under us (length error, failed write): the
            // read cannot start, which is a receive failure like any other.
            const std::string text = boost::system::error_code(boost::asio::error::bad_descriptor).message();
            BRANNIC_SOCKET_LOG(4, "__RecvCallback", "tcp recv failed %s", text.c_str());
            __OnRecvException(-1);
            return;
        }
        if (m_readPaused.load(std::memory_order_acquire))
        {
            m_readParked = true;
            return;
        }
        auto self = this->shared_from_this();
        std::shared_ptr<Stream> stream = m_stream;
        const uint64_t generation = m_generation;
        stream->async_read_some(boost::asio::buffer(m_readBuffer),
                                [self, stream, generation](const boost::system::error_code& ec, size_t n)
                                { self->__RecvCallback(*stream, generation, ec, n); });
    }

    void __ResumeRead()
    {
        if (!m_readParked || m_readPaused.load(std::memory_order_acquire))
            return;
        m_readParked = false;
        if (m_connected)
            __StartRead();
    }

    void __RecvCallback(Stream& stream, uint64_t generation, const boost::system::error_code& ec, size_t n)
    {
        if (m_stopped || generation != m_generation)
            return;
        // A read that ends because we closed the socket (after a reported failure)
        // reports nothing; the TLS layer does not always call that an abort.
        if (ec == boost::asio::error::operation_aborted || (ec && !Policy::Lowest(stream).is_open()))
            return;
        if (ec)
        {
            const std::string text = ec.message();
            BRANNIC_SOCKET_LOG(4, "__RecvCallback", "tcp recv failed %s", text.c_str());
            __OnRecvException(ec.value());
            __CloseAbortive();
            return;
        }
        BRANNIC_SOCKET_LOG(1, "__RecvCallback", "Data recv bytes:%d class:%d cmd:%d", static_cast<int>(n),
                           m_identity, FifthByte(m_readBuffer.data(), n, false));
        if (!__CutFrames(m_readBuffer.data(), n))
            return;
        __StartRead();
    }

    void __OnRecvException(int code)
    {
        BRANNIC_SOCKET_LOG(6, "__OnRecvException", "Recv failed errorcode: %d class: %d", code, m_identity);
        __NotifyFailure(NOTIFY_FAIL_RECV);
    }

    static int32_t __ReadLength(const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return static_cast<int32_t>(v);
    }

    // Delivers every whole frame of data[0, size). Returns how many bytes were
    // consumed, or -1 after a length error or when delivery had to stop.
    long __CutFrom(const char* data, size_t size)
    {
        size_t offset = 0;
        while (size - offset >= 4)
        {
            const int32_t length = __ReadLength(data + offset);
            if (length < 0 || length > MAX_FRAME_BODY_LEN)
            {
                BRANNIC_SOCKET_LOG(4, "__OnDataLengthException", "tcp data len exception");
                __NotifyFailure(NOTIFY_FAIL_DATA_LENGTH);
                __CloseAbortive();
                return -1;
            }
            const size_t whole = static_cast<size_t>(length) + 4;
            if (size - offset < whole)
                break;
            // 235 and 236 are the commands of our own notification packets: a peer
            // sending them could fake "connected" or "failure" to the router.
            const int command = FifthByte(data + offset, whole, false);
            if (command == NOTIFY_CMD_CONNECTED || command == NOTIFY_CMD_DISCONNECTED)
            {
                BRANNIC_SOCKET_LOG(4, "__CutFrom", "reserved command dropped cmd:%d len:%d class:%d", command,
                                   static_cast<int>(length), m_identity);
                offset += whole;
                continue;
            }
            if (!__Deliver(data + offset, whole))
                return -1;
            offset += whole;
        }
        return static_cast<long>(offset);
    }

    // Returns false when reading must not go on (the router failed, or Stop ran).
    bool __CutFrames(const char* data, size_t n)
    {
        // Bytes that arrive while no router is set are dropped, not kept.
        if (m_router.load(std::memory_order_acquire) == nullptr || n == 0)
            return true;
        if (m_pending.size() == m_pendingOffset)
        {
            // Nothing held back: frames go to the router straight from the read buffer.
            m_pending.clear();
            m_pendingOffset = 0;
            const long used = __CutFrom(data, n);
            if (used < 0)
                return __AfterCutError(data, n);
            m_pending.insert(m_pending.end(), data + used, data + n);
            return true;
        }
        m_pending.insert(m_pending.end(), data, data + n);
        const long used = __CutFrom(m_pending.data() + m_pendingOffset, m_pending.size() - m_pendingOffset);
        if (used < 0)
            return __AfterCutError(nullptr, 0);
        m_pendingOffset += static_cast<size_t>(used);
        // Move the rest to the front only when it is worth it: a large frame
        // gathering over many reads is not shifted each time.
        if (m_pendingOffset == m_pending.size())
        {
            m_pending.clear();
            m_pendingOffset = 0;
        }
        else if (m_pendingOffset >= kReadBufferSize)
        {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(m_pendingOffset));
            m_pendingOffset = 0;
        }
        return true;
    }

    // After a length error the read that follows finds the socket closed and
    // reports a receive failure too; after a router failure nothing follows.
    bool __AfterCutError(const char* data, size_t n)
    {
        if (data != nullptr)
            m_pending.assign(data, data + n);
        if (!m_routerFailed && !m_stopped)
            __StartRead();
        m_routerFailed = false;
        return false;
    }

    // ---- writing ----

    void __DrainOutbox()
    {
        {
            std::lock_guard<std::mutex> lock(m_outboxLock);
            m_outboxKicked = false;
        }
        __StartWrite();
    }

    // Takes the sends whose connect has been started, fails them when there is
    // no connection or one of them went past the limit, else writes the next batch.
    void __StartWrite()
    {
        // After Stop the frames stay queued until the socket object goes.
        if (m_stopped)
            return;
        __TakeOutbox();
        bool overflow = false;
        for (const OutBatch& batch : m_writeQueue) overflow = overflow || batch.overflow;
        if (overflow)
        {
            __FailUnsent(boost::asio::error::no_buffer_space, 0);
            return;
        }
        if (m_writing || m_writeQueue.empty())
            return;
        if (!m_connected)
        {
            // No connection to write to (never connected, still connecting, or
            // closed after a failure): every one of these sends fails.
            __FailUnsent(boost::asio::error::not_connected, 0);
            return;
        }
        m_writing = true;
        m_inFlight = std::move(m_writeQueue.front());
        m_writeQueue.pop_front();
        m_inFlightFailed = false;
        auto self = this->shared_from_this();
        std::shared_ptr<Stream> stream = m_stream;
        const uint64_t generation = m_generation;
        boost::asio::async_write(*stream, boost::asio::buffer(m_inFlight.bytes),
                                 [self, stream, generation](const boost::system::error_code& ec, size_t)
                                 { self->__SendCallback(generation, ec); });
    }

    // Moves what the callers queued meanwhile behind the batches already taken,
    // up to the sends that wait for a connect not yet started.
    void __TakeOutbox()
    {
        std::lock_guard<std::mutex> lock(m_outboxLock);
        while (!m_outbox.empty() && m_outbox.front().epoch <= m_startedEpoch)
        {
            m_writeQueue.push_back(std::move(m_outbox.front()));
            m_outbox.pop_front();
        }
    }

    void __SendCallback(uint64_t generation, const boost::system::error_code& ec)
    {
        m_writing = false;
        OutBatch written = std::move(m_inFlight);
        m_inFlight = OutBatch();
        const bool alreadyFailed = m_inFlightFailed;
        m_inFlightFailed = false;
        {
            std::lock_guard<std::mutex> lock(m_outboxLock);
            if (!alreadyFailed)
                m_unsentBytes -= written.bytes.size();
            __Recycle(std::move(written.bytes));
        }
        if (m_stopped)
            return;
        if (alreadyFailed)
        {
            // Reported when it was failed; sends queued while it was still
            // being written waited for it and are taken now.
            __StartWrite();
            return;
        }
        if (generation != m_generation)
        {
            // Written for a connection given up since; what is queued now belongs
            // to the newer one.
            __StartWrite();
            return;
        }
        if (ec == boost::asio::error::operation_aborted)
        {
            // Our own close (a failure found by the read side, or a shutdown)
            // aborted the write: the sends behind it go with it, unreported.
            __DropUnsent();
            return;
        }
        if (ec)
        {
            __FailUnsent(ec, written.sends);
            return;
        }
        if (written.shutdown)
        {
            BRANNIC_SOCKET_LOG(2, "__SendCallback", "Send shutdown packet, now close socket");
            __CloseGraceful();
        }
        __StartWrite();
    }

    // Fails every send not yet written, the batch in flight included: the socket
    // is closed, then each failed Send gets its own line and failure packet.
    // `alsoFailed` counts sends already taken off the queues.
    void __FailUnsent(const boost::system::error_code& ec, uint32_t alsoFailed)
    {
        uint32_t failed = alsoFailed;
        {
            std::lock_guard<std::mutex> lock(m_outboxLock);
            if (m_writing && !m_inFlightFailed)
            {
                // Its buffer stays until the aborted write completes.
                failed += m_inFlight.sends;
                m_unsentBytes -= m_inFlight.bytes.size();
                m_inFlightFailed = true;
            }
            for (OutBatch& batch : m_writeQueue)
            {
                failed += batch.sends;
                m_unsentBytes -= batch.bytes.size();
                __Recycle(std::move(batch.bytes));
            }
            m_writeQueue.clear();
        }
        __CloseAbortive();
        const std::string text = ec.message();
        for (uint32_t i = 0; i < failed && !m_stopped; ++i)
        {
            BRANNIC_SOCKET_LOG(4, "__SendCallback", "Send failed message: %s", text.c_str());
            __NotifyFailure(NOTIFY_FAIL_SEND);
        }
    }

    // Sends of a connection that is gone without a failure of theirs (given up
    // by a new Connect, or closed by us): dropped unreported, as aborted writes.
    void __DropUnsent()
    {
        std::lock_guard<std::mutex> lock(m_outboxLock);
        for (OutBatch& batch : m_writeQueue)
        {
            m_unsentBytes -= batch.bytes.size();
            __Recycle(std::move(batch.bytes));
        }
        m_writeQueue.clear();
    }

    // Keeps emptied buffers for the next batches. Caller holds m_outboxLock.
    void __Recycle(std::vector<char>&& bytes)
    {
        if (bytes.capacity() == 0 || m_spareBytes + bytes.capacity() > kMaxSpareBytes)
            return;
        bytes.clear();
        m_spareBytes += bytes.capacity();
        m_spare.push_back(std::move(bytes));
    }

    // ---- closing ----

    // Linger 0: unsent data is discarded and the peer sees a reset. For TLS the
    // TCP socket beneath is closed without a close notification.
    void __CloseAbortive()
    {
        m_connected = false;
        tcp::socket& sock = Policy::Lowest(*m_stream);
        if (!sock.is_open())
            return;
        boost::system::error_code ec;
        sock.set_option(boost::asio::socket_base::linger(true, 0), ec);
        sock.close(ec);
    }

    // After the last frame: end sending so the peer reads everything and then
    // the end of the stream, then release the socket.
    void __CloseGraceful()
    {
        m_connected = false;
        tcp::socket& sock = Policy::Lowest(*m_stream);
        if (!sock.is_open())
            return;
        boost::system::error_code ec;
        sock.shutdown(tcp::socket::shutdown_send, ec);
        sock.close(ec);
    }

    // ---- router calls ----

    void __NotifyFailure(int32_t reason)
    {
        NotifyFailurePacket packet;
        packet.reason = reason;
        __Deliver(reinterpret_cast<const char*>(&packet), sizeof packet);
    }

    // Returns false when the router threw: the connection is then reported lost
    // (reason 4) and closed, instead of the I/O thread dying with it.
    bool __Deliver(const char* data, size_t length)
    {
        if (m_stopped)
            return false;
        IPacketRouter* router = m_router.load(std::memory_order_acquire);
        if (router == nullptr)
            return true;
        const char* what = nullptr;
        try
        {
            router->OnReceivePacket(data, static_cast<int>(length));
            return true;
        }
        catch (const std::exception& e)
        {
            what = e.what();
            BRANNIC_SOCKET_LOG(4, "__Deliver", "packet router exception: %s class:%d", what, m_identity);
        }
        catch (...)
        {
            BRANNIC_SOCKET_LOG(4, "__Deliver", "packet router exception: unknown class:%d", m_identity);
        }
        m_routerFailed = true;
        const bool wasFailurePacket = length == NOTIFY_FAILURE_PACKET_LEN &&
                                      static_cast<unsigned char>(data[4]) == NOTIFY_CMD_DISCONNECTED;
        __CloseAbortive();
        if (!wasFailurePacket)
        {
            NotifyFailurePacket packet;
            packet.reason = NOTIFY_FAIL_RECV;
            try
            {
                router->OnReceivePacket(reinterpret_cast<const char*>(&packet), sizeof packet);
            }
            catch (...)
            {
                BRANNIC_SOCKET_LOG(4, "__Deliver", "packet router exception on failure report class:%d",
                                   m_identity);
            }
        }
        return false;
    }

    boost::asio::io_context& m_io;
    Policy m_policy;
    const int m_identity;
    std::atomic<IPacketRouter*> m_router{nullptr};
    std::atomic<bool> m_stopped{false};
    std::atomic<size_t> m_maxUnsentBytes{FramedClientLimits().maxUnsentBytes};
    std::atomic<int> m_connectTimeoutMs{FramedClientLimits().connectTimeoutMs};
    std::atomic<bool> m_readPaused{false};

    // I/O thread only (before the I/O thread exists: the single caller).
    std::shared_ptr<Stream> m_stream;
    bool m_streamUsed = false;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_connectTimedOut = false;
    boost::asio::steady_timer m_connectTimer;
    bool m_routerFailed = false;
    uint64_t m_generation = 0;
    std::vector<char> m_readBuffer;
    bool m_readParked = false;  // a read was due while paused
    std::vector<char> m_pending;
    size_t m_pendingOffset = 0;
    std::deque<OutBatch> m_writeQueue;  // taken from the outbox, not started yet
    OutBatch m_inFlight;                // being written while m_writing
    bool m_writing = false;
    bool m_inFlightFailed = false;      // its sends were reported failed already
    uint64_t m_startedEpoch = 0;        // the last Connect whose start has run

    std::mutex m_outboxLock;
    std::deque<OutBatch> m_outbox;
    std::vector<std::vector<char>> m_spare;
    size_t m_spareBytes = 0;
    size_t m_unsentBytes = 0;  // queued or being written, not yet written
    uint64_t m_connectEpoch = 0;
    bool m_outboxKicked = false;
};
}  // namespace Net
}  // namespace ORLUTIL
