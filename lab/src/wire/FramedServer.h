#pragma once
// A framed server of the lab (plain TCP or TLS) over Boost.Asio: accepts on
// 127.0.0.1, cuts the incoming byte stream into frames, records every frame in
// the journal, applies the faults armed for this server and hands the rest to
// the service's frame handler on an I/O thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace Lab
{
class Journal;
class FaultBook;

namespace Wire
{
class Connection
{
public:
    virtual ~Connection() = default;
    std::uint64_t Id() const { return m_id; }
    const std::string& Peer() const { return m_peer; }
    // Queue a whole frame; safe from any thread. Frames go out in order.
    virtual void Send(std::string frame) = 0;
    // Close once everything queued (and this frame) has been written.
    virtual void SendAndClose(std::string frame) = 0;
    // Close now; what is queued is lost.
    virtual void Close() = 0;
    // Run fn on this connection's I/O thread after delay (not when closed by then).
    virtual void After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual bool IsOpen() const = 0;
    // Bytes queued and not yet written.
    virtual std::size_t Backlog() const = 0;

    // The user the service bound to this connection (0: none).
    std::atomic<int> userId{0};

protected:
    Connection(std::uint64_t id, std::string peer) : m_id(id), m_peer(std::move(peer)) {}

private:
    std::uint64_t m_id;
    std::string m_peer;
};
using ConnectionPtr = std::shared_ptr<Connection>;

struct FramedHandler
{
    std::function<void(const ConnectionPtr&)> onOpen;
    std::function<void(const ConnectionPtr&, std::uint8_t command, const std::string& body)> onFrame;
    std::function<void(const ConnectionPtr&)> onClose;
    // Full type name of what the client sends under a command (for the journal).
    std::function<std::string(std::uint8_t command)> requestType;
    // Full type name of what the server answers under a command (scripted replies).
    std::function<std::string(std::uint8_t command)> replyType;
};

class FramedServer
{
public:
    FramedServer(std::string name, FramedHandler handler, Journal& journal, FaultBook& faults);
    ~FramedServer();
    FramedServer(const FramedServer&) = delete;
    FramedServer& operator=(const FramedServer&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and starts threads I/O threads;
    // TLS when a certificate is given. Returns the port; throws on failure.
    int Start(int port, int threads, const std::string& certFile = std::string(),
              const std::string& keyFile = std::string());
    void Stop();

    const std::string& Name() const { return m_name; }
    int Port() const { return m_port; }
    std::vector<ConnectionPtr> Connections() const;
    ConnectionPtr Find(std::uint64_t id) const;
    // Sends a frame to one connection, or to every one when id is 0; the number reached.
    int Push(std::uint64_t id, const std::string& frame);
    // Closes one connection, or every one when id is 0; the number closed.
    int Drop(std::uint64_t id);
    boost::asio::io_context& Io() { return m_io; }

    struct Impl;

private:
    void __Accept();
    // Starts an accepted connection (its TLS handshake first), or, while a
    // hold rule stands, looks again shortly: the client stays connecting.
    void __StartWhenReleased(std::shared_ptr<boost::asio::ip::tcp::socket> socket, std::uint64_t id,
                             const std::string& peer);
    void __Opened(const ConnectionPtr& connection);
    void __Frame(const ConnectionPtr& connection, std::uint8_t command, const std::string& body);
    void __Closed(const ConnectionPtr& connection);

    std::string m_name;
    FramedHandler m_handler;
    Journal& m_journal;
    FaultBook& m_faults;
    boost::asio::io_context m_io;
    std::unique_ptr<Impl> m_impl;
    std::vector<std::thread> m_threads;
    mutable std::mutex m_lock;
    std::map<std::uint64_t, ConnectionPtr> m_connections;
    std::atomic<std::uint64_t> m_nextId{1};
    int m_port = 0;
    bool m_running = false;
};
}  // namespace Wire
}  // namespace Lab
