/*
 * Accepts TCP or TLS connections on the loopback address and wraps each in a StreamConnection,
 * which splits the byte stream into length-prefixed frames and queues outgoing frames. __Accept
 * creates the connection, __StartWhenReleased delays it while the fault book holds this server,
 * and __Opened registers it in m_connections only after a successful handshake; __Closed removes
 * it. Each incoming frame is journaled, then either handed to the handler's onFrame or replaced by
 * a fault action taken from the fault book. All connection work runs on io_context threads started
 * by Start. Stop closes the acceptor and the registered connections, ends the loop and joins the
 * threads.
 */
#include "wire/FramedServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "Journal.h"
#include "wire/Codec.h"
#include "wire/Frame.h"

namespace Lab
{
namespace Wire
{
namespace asio = boost::asio;
using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

namespace
{
// Both overloads give the underlying TCP socket, so executor lookup, shutdown and close work the
// same way for plain and TLS streams.
tcp::socket& Lowest(tcp::socket& socket) { return socket; }
tcp::socket& Lowest(TlsStream& stream) { return stream.next_layer(); }

// At most this much is handed to one gathered write.
constexpr std::size_t kWriteBatch = 256 * 1024;

// Reads alternate between header and body on the connection's strand. Writes are queued under
// m_lock from any thread and drained by one __WriteMore chain at a time, guarded by m_writing.
// Every handler captures shared_from_this, so the object lives until its last pending operation
// finishes.
template <class Stream>
class StreamConnection final : public Connection, public std::enable_shared_from_this<StreamConnection<Stream>>
{
public:
    using FrameFn = std::function<void(const ConnectionPtr&, std::uint8_t, const std::string&)>;
    using ClosedFn = std::function<void(const ConnectionPtr&)>;

    StreamConnection(std::uint64_t id, std::string peer, Stream stream, FrameFn onFrame, ClosedFn onClosed)
        : Connection(id, std::move(peer)),
          m_stream(std::move(stream)),
          m_onFrame(std::move(onFrame)),
          m_onClosed(std::move(onClosed))
    {
    }

    // ready runs on the connection's thread once the connection may carry frames.
    void Start(std::function<void(const ConnectionPtr&)> ready)
    {
        // shared_from_this requires the object to be owned by a shared_ptr, which
        // __StartWhenReleased provides; the captured pointer keeps it alive while the handshake or
        // first read is pending.
        auto self = this->shared_from_this();
        // Chosen at compile time: only the TLS instantiation has a handshake. The plain one posts,
        // so ready still runs on the connection's strand.
        if constexpr (std::is_same<Stream, TlsStream>::value)
        {
            m_stream.async_handshake(asio::ssl::stream_base::server,
                                     [self, ready](const boost::system::error_code& ec)
                                     {
                                         // A failed handshake closes without calling ready, so the
                                         // connection is never registered and __Closed ignores it.
                                         if (ec)
                                         {
                                             self->__DoClose(false);
                                             return;
                                         }
                                         // ready registers the connection before the first read
                                         // starts, so it is already in the map when its first
                                         // frame reaches __Frame.
                                         ready(self);
                                         self->__ReadHeader();
                                     });
        }
        else
        {
            asio::post(Lowest(m_stream).get_executor(),
                       [self, ready]
                       {
                           ready(self);
                           self->__ReadHeader();
                       });
        }
    }

    void Send(std::string frame) override { __Queue(std::move(frame), false); }
    void SendAndClose(std::string frame) override { __Queue(std::move(frame), true); }

    void Close() override
    {
        auto self = this->shared_from_this();
        // Posted, so the close runs on the connection's strand like the I/O handlers do; frames
        // still queued are discarded by __DoClose.
        asio::post(Lowest(m_stream).get_executor(), [self] { self->__DoClose(true); });
    }

    void After(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        auto self = this->shared_from_this();
        // The handler captures its own timer, keeping it alive until it fires; fn is skipped if
        // the wait ends with an error or the connection closed in the meantime.
        auto timer = std::make_shared<asio::steady_timer>(Lowest(m_stream).get_executor(), delay);
        timer->async_wait(
            [self, timer, fn](const boost::system::error_code& ec)
            {
                if (!ec && self->IsOpen())
                    fn();
            });
    }

    bool IsOpen() const override { return !m_closed.load(); }

    std::size_t Backlog() const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_backlog;
    }

private:
    // Callable from any thread. The frame is added under the lock. Only when no write chain is
    // running does this call claim m_writing and post __WriteMore; otherwise the running chain
    // picks the frame up. After close, frames are dropped without notice.
    void __Queue(std::string frame, bool closeAfter)
    {
        bool start = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closed)
                return;
            m_backlog += frame.size();
            m_queue.push_back(std::move(frame));
            if (closeAfter)
                m_closeAfterWrite = true;
            if (!m_writing)
            {
                m_writing = true;
                start = true;
            }
        }
        if (start)
        {
            auto self = this->shared_from_this();
            asio::post(Lowest(m_stream).get_executor(), [self] { self->__WriteMore(); });
        }
    }

    // Runs on the strand. Moves queued frames into m_out, writes them with one gathered
    // async_write, and calls itself again from the completion until the queue is empty. It then
    // clears m_writing and closes if SendAndClose was seen.
    void __WriteMore()
    {
        bool closeNow = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closed)
            {
                m_writing = false;
                return;
            }
            if (m_queue.empty())
            {
                m_writing = false;
                closeNow = m_closeAfterWrite;
            }
            else
            {
                std::size_t taken = 0;
                // The first frame is always taken; further frames are added while the total stays
                // within kWriteBatch. Example: queued 200 KiB, 50 KiB and 10 KiB take the first
                // two (250 KiB) and leave the 10 KiB frame (260 KiB would exceed 256 KiB) for the
                // next round.
                while (!m_queue.empty() && (m_out.empty() || taken + m_queue.front().size() <= kWriteBatch))
                {
                    taken += m_queue.front().size();
                    m_out.push_back(std::move(m_queue.front()));
                    m_queue.pop_front();
                }
            }
        }
        if (closeNow)
        {
            __DoClose(true);
            return;
        }
        // Reached when the queue was empty and no close was requested: the chain ends with
        // m_writing already cleared.
        if (m_out.empty())
            return;
        // The buffers point into the strings in m_out, which stay untouched until the completion
        // handler clears them.
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(m_out.size());
        for (const std::string& frame : m_out) buffers.emplace_back(frame.data(), frame.size());
        auto self = this->shared_from_this();
        asio::async_write(m_stream, buffers,
                          [self](const boost::system::error_code& ec, std::size_t written)
                          {
                              {
                                  std::lock_guard<std::mutex> guard(self->m_lock);
                                  // Floored at zero because __DoClose may reset m_backlog to 0
                                  // while this write is in flight.
                                  self->m_backlog -= std::min(self->m_backlog, written);
                              }
                              self->m_out.clear();
                              // On a write error the chain stops with m_writing still set; later
                              // __Queue calls return at the closed check.
                              if (ec)
                              {
                                  self->__DoClose(false);
                                  return;
                              }
                              self->__WriteMore();
                          });
    }

    // Reads exactly four bytes, decodes the length, sizes m_body to it and hands over to
    // __ReadBody; the two alternate for the connection's lifetime.
    void __ReadHeader()
    {
        auto self = this->shared_from_this();
        asio::async_read(m_stream, asio::buffer(m_header),
                         [self](const boost::system::error_code& ec, std::size_t)
                         {
                             if (ec)
                             {
                                 self->__DoClose(false);
                                 return;
                             }
                             const std::uint32_t length = ReadLength(self->m_header);
                             // The length includes the command byte, so 0 cannot carry a frame; a
                             // length over kMaxFrameLength drops the peer before any allocation.
                             // Example: 05 00 00 00 gives 5, a command byte plus a 4-byte body.
                             if (length == 0 || length > kMaxFrameLength)
                             {
                                 self->__DoClose(false);
                                 return;
                             }
                             self->m_body.resize(length);
                             self->__ReadBody();
                         });
    }

    void __ReadBody()
    {
        auto self = this->shared_from_this();
        asio::async_read(m_stream, asio::buffer(&m_body[0], m_body.size()),
                         [self](const boost::system::error_code& ec, std::size_t)
                         {
                             if (ec)
                             {
                                 self->__DoClose(false);
                                 return;
                             }
                             // The length check guarantees m_body[0] exists. substr(1) copies the
                             // body, so the handler's argument does not alias m_body, which the
                             // next read overwrites.
                             const auto command = static_cast<std::uint8_t>(self->m_body[0]);
                             self->m_onFrame(self, command, self->m_body.substr(1));
                             // Reading stops once the connection is closed. A Close from the
                             // handler is only posted, so one more header read may start and then
                             // fail when the socket shuts.
                             if (self->IsOpen())
                                 self->__ReadHeader();
                         });
    }

    // On the connection's thread.
    void __DoClose(bool)
    {
        {
            // Runs its work at most once: later calls, for example from a failing read and a
            // failing write, return at this test. m_out belongs to an in-flight write and is
            // cleared by that write's handler.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closed)
                return;
            m_closed = true;
            m_queue.clear();
            m_backlog = 0;
        }
        boost::system::error_code ignored;
        // Shutting and closing the TCP socket cancels pending reads and writes; their handlers see
        // an error and return here at the closed test.
        Lowest(m_stream).shutdown(tcp::socket::shutdown_both, ignored);
        Lowest(m_stream).close(ignored);
        // Called after the lock is released, so __Closed and its handlers may call back into this
        // connection.
        m_onClosed(this->shared_from_this());
    }

    Stream m_stream;
    FrameFn m_onFrame;
    ClosedFn m_onClosed;
    unsigned char m_header[4] = {0, 0, 0, 0};
    std::string m_body;
    std::vector<std::string> m_out;  // being written, touched on the connection's thread only

    // Guards m_queue, m_backlog, m_writing and m_closeAfterWrite, which Send and SendAndClose
    // touch from any thread.
    mutable std::mutex m_lock;
    std::deque<std::string> m_queue;
    // Bytes queued or in flight: raised per frame in __Queue, lowered by each completed write,
    // reset to 0 on close.
    std::size_t m_backlog = 0;
    // True from when __Queue posts the chain until __WriteMore finds the queue empty, so only one
    // write chain runs at a time.
    bool m_writing = false;
    bool m_closeAfterWrite = false;
    // Atomic so IsOpen can read it without the lock; it is set only in __DoClose, under m_lock.
    std::atomic<bool> m_closed{false};
};
}  // namespace

// Keeps the Boost.Asio types out of the header: the acceptor and, only when Start is given a
// certificate, one TLS context shared by all connections.
struct FramedServer::Impl
{
    // On a strand of its own: the accept loop and the close at stop never run at once.
    explicit Impl(asio::io_context& io) : acceptor(asio::make_strand(io)) {}
    tcp::acceptor acceptor;
    std::optional<asio::ssl::context> tls;
};

FramedServer::FramedServer(std::string name, FramedHandler handler, Journal& journal, FaultBook& faults)
    : m_name(std::move(name)), m_handler(std::move(handler)), m_journal(journal), m_faults(faults)
{
    // m_io is declared before m_impl, so it exists when the acceptor's strand is made; reverse
    // destruction order drops the acceptor before the io_context.
    m_impl = std::make_unique<Impl>(m_io);
}

// Stop returns at once if Start never ran or Stop already did.
FramedServer::~FramedServer() { Stop(); }

int FramedServer::Start(int port, int threads, const std::string& certFile, const std::string& keyFile)
{
    // An empty certFile means plain TCP, and keyFile is then unused. These context calls throw on
    // failure, as the header promises.
    if (!certFile.empty())
    {
        m_impl->tls.emplace(asio::ssl::context::tls_server);
        // With SSLv2, SSLv3, TLS 1.0 and TLS 1.1 switched off, only TLS 1.2 and later are
        // accepted.
        m_impl->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                 asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                 asio::ssl::context::no_tlsv1_1);
        m_impl->tls->use_certificate_chain_file(certFile);
        m_impl->tls->use_private_key_file(keyFile, asio::ssl::context::pem);
    }
    // Bound to loopback only. With port 0 the system picks a port, and local_endpoint below reads
    // back the port actually bound.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen(asio::socket_base::max_listen_connections);
    m_port = m_impl->acceptor.local_endpoint().port();
    m_running = true;
    // The first accept is queued before the threads start, so the loop has work and run() does not
    // return at once.
    __Accept();
    // At least one thread runs the loop, even when threads is 0 or negative.
    for (int i = 0; i < std::max(1, threads); ++i) m_threads.emplace_back([this] { m_io.run(); });
    return m_port;
}

void FramedServer::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    // Posted to the acceptor's strand so the close never overlaps a running accept handler; the
    // pending accept then fails, and with the acceptor closed it is not re-armed.
    asio::post(m_impl->acceptor.get_executor(),
               [this]
               {
                   boost::system::error_code ignored;
                   m_impl->acceptor.close(ignored);
               });
    // Posts a Close to every registered connection; connections still in handshake or held are not
    // in the map.
    Drop(0);
    // Let the closes run, then end the loop (bounded by the loop's own work).
    asio::post(m_io, [this] { m_io.stop(); });
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
    // Releases the server's references to any connection still registered.
    std::lock_guard<std::mutex> guard(m_lock);
    m_connections.clear();
}

// async_accept is given a fresh strand, and the accepted socket takes it as its executor, so each
// connection's handlers are serialized on a strand of its own. Every path re-arms the accept,
// except an error after the acceptor is closed, which ends the loop at Stop.
void FramedServer::__Accept()
{
    m_impl->acceptor.async_accept(
        asio::make_strand(m_io),
        [this](const boost::system::error_code& ec, tcp::socket socket)
        {
            if (ec)
            {
                if (m_impl->acceptor.is_open())
                    __Accept();
                return;
            }
            boost::system::error_code peerError;
            // remote_endpoint can fail if the peer is already gone; the peer is then recorded as a
            // question mark.
            const auto remote = socket.remote_endpoint(peerError);
            const std::string peer =
                peerError ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
            // Ids start at 1 and are taken before the refusal check, so a refused connection still
            // uses one up; 0 remains free to mean every connection in Push and Drop.
            const std::uint64_t id = m_nextId++;
            // Under a refuse rule, the socket is closed right after accept and logged, so the
            // client sees its connection made and then closed.
            if (m_faults.Refusing(m_name))
            {
                JournalEntry entry;
                entry.server = m_name;
                entry.kind = "refused";
                entry.connection = id;
                m_journal.Add(std::move(entry));
                boost::system::error_code ignored;
                socket.close(ignored);
                __Accept();
                return;
            }
            __StartWhenReleased(std::make_shared<tcp::socket>(std::move(socket)), id, peer);
            __Accept();
        });
}

void FramedServer::__StartWhenReleased(std::shared_ptr<tcp::socket> socket, std::uint64_t id, const std::string& peer)
{
    if (m_faults.Holding(m_name))
    {
        // Polls every 10 ms on the socket's strand while the hold rule stands; the shared_ptr
        // keeps the socket alive across polls.
        auto timer = std::make_shared<asio::steady_timer>(socket->get_executor(), std::chrono::milliseconds(10));
        timer->async_wait(
            [this, timer, socket, id, peer](const boost::system::error_code& ec)
            {
                if (!ec)  // not after Stop: the loop has ended
                    __StartWhenReleased(socket, id, peer);
            });
        return;
    }
    boost::system::error_code ignored;
    // Nagle's algorithm is switched off so small frames go out without delay; a failure here is
    // ignored.
    socket->set_option(tcp::no_delay(true), ignored);
    auto onFrame = [this](const ConnectionPtr& c, std::uint8_t command, const std::string& body)
    { __Frame(c, command, body); };
    auto onClosed = [this](const ConnectionPtr& c) { __Closed(c); };
    auto opened = [this](const ConnectionPtr& c) { __Opened(c); };
    // The TLS stream takes over the socket and uses the shared context, with SSL state of its own
    // per connection.
    if (m_impl->tls)
    {
        auto connection = std::make_shared<StreamConnection<TlsStream>>(
            id, peer, TlsStream(std::move(*socket), *m_impl->tls), onFrame, onClosed);
        connection->Start(opened);
    }
    else
    {
        auto connection =
            std::make_shared<StreamConnection<tcp::socket>>(id, peer, std::move(*socket), onFrame, onClosed);
        connection->Start(opened);
    }
}

// Runs on the connection's strand as ready, after a successful handshake or at once for plain TCP.
// Registering before onOpen lets the handler already reach the connection through Find, Push or
// Drop.
void FramedServer::__Opened(const ConnectionPtr& connection)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_connections[connection->Id()] = connection;
    }
    JournalEntry entry;
    entry.server = m_name;
    entry.kind = "open";
    entry.connection = connection->Id();
    entry.target = connection->Peer();
    m_journal.Add(std::move(entry));
    if (m_handler.onOpen)
        m_handler.onOpen(connection);
}

void FramedServer::__Closed(const ConnectionPtr& connection)
{
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The erase under the lock decides known, so each connection's close is journaled and
        // reported at most once.
        known = m_connections.erase(connection->Id()) != 0;
    }
    if (!known)
        return;  // failed its handshake: never opened
    JournalEntry entry;
    entry.server = m_name;
    entry.kind = "close";
    entry.connection = connection->Id();
    m_journal.Add(std::move(entry));
    if (m_handler.onClose)
        m_handler.onClose(connection);
}

// Journals the frame first, then asks the fault book. With no rule, the handler gets the frame;
// otherwise the rule's action replaces normal handling.
void FramedServer::__Frame(const ConnectionPtr& connection, std::uint8_t command, const std::string& body)
{
    JournalEntry entry;
    entry.server = m_name;
    entry.kind = "frame";
    entry.connection = connection->Id();
    entry.command = command;
    entry.type = m_handler.requestType ? m_handler.requestType(command) : std::string();
    // The body is journaled as JSON when its request type is known and the body parses, otherwise
    // as hex.
    if (entry.type.empty() || !BodyToJson(entry.type, body, entry.json))
        entry.hex = ToHex(body);
    m_journal.Add(std::move(entry));

    // The command is passed as decimal text, for example "16" for a chat frame on the channel
    // server.
    const std::optional<FaultRule> fault = m_faults.Take(m_name, std::to_string(command));
    if (!fault)
    {
        m_handler.onFrame(connection, command, body);
        return;
    }
    if (fault->action == "drop")
    {
        // Closes without a reply and discards anything still queued for this connection.
        connection->Close();
    }
    else if (fault->action == "stall")
    {
        // The frame reaches onFrame after fault->ms on the connection's strand, and not at all if
        // the connection closes first; the lambda refers to m_handler rather than copying it.
        const FramedHandler& handler = m_handler;
        connection->After(std::chrono::milliseconds(fault->ms),
                          [&handler, connection, command, body] { handler.onFrame(connection, command, body); });
    }
    else if (fault->action == "reply")
    {
        std::string reply;
        std::string error;
        // A hex body in the rule takes precedence; a JSON body is built only when no hex is given.
        if (!fault->messageHex.empty())
            FromHex(fault->messageHex, reply);
        // A negative rule command sends the reply under the request's own command. Example:
        // command -1 on a request under 9 replies under 9; command 3 replies under 3 whatever the
        // request was.
        const auto replyCommand = static_cast<std::uint8_t>(fault->command >= 0 ? fault->command : command);
        // The reply type comes from the rule, else from the handler's replyType for the reply
        // command, else it is empty.
        const std::string type = !fault->messageType.empty() ? fault->messageType
                                 : m_handler.replyType    ? m_handler.replyType(replyCommand)
                                                          : std::string();
        if (fault->messageHex.empty() && !type.empty())
            JsonToBody(type, fault->messageJson.empty() ? "{}" : fault->messageJson, reply, error);
        connection->Send(EncodeRaw(replyCommand, reply));
    }
    // "silence": the frame was read and is answered by nothing.
}

// Returns a snapshot copied under the lock, so Push and Drop can send or close without holding
// m_lock while connection callbacks run.
std::vector<ConnectionPtr> FramedServer::Connections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<ConnectionPtr> out;
    for (const auto& entry : m_connections) out.push_back(entry.second);
    return out;
}

ConnectionPtr FramedServer::Find(std::uint64_t id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_connections.find(id);
    return found == m_connections.end() ? nullptr : found->second;
}

// reached counts calls to Send, not frames delivered; a connection closing meanwhile drops the
// frame but is still counted.
int FramedServer::Push(std::uint64_t id, const std::string& frame)
{
    int reached = 0;
    for (const ConnectionPtr& connection : Connections())
    {
        if (id == 0 || connection->Id() == id)
        {
            connection->Send(frame);
            ++reached;
        }
    }
    return reached;
}

// Close is only posted, so connections may still be registered when this returns, and a second
// Drop before they close counts them again.
int FramedServer::Drop(std::uint64_t id)
{
    int closed = 0;
    for (const ConnectionPtr& connection : Connections())
    {
        if (id == 0 || connection->Id() == id)
        {
            connection->Close();
            ++closed;
        }
    }
    return closed;
}
}  // namespace Wire
}  // namespace Lab
