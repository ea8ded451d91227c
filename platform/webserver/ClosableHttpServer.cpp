/*
 * Serves each accepted socket through its own keep-alive loop over a buffered stream whose waits
 * are all bounded by poll. Every connection being served is kept in m_open under m_lock, so
 * CloseConnections can shut them all down; once it has run, later connections are closed unserved.
 * The socket-options hook keeps a duplicate of the listening socket, which ShutDownListener shuts
 * down to end the accept loop. Each connection is tracked, served, untracked and only then closed.
 */
#include "platform/webserver/ClosableHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace PlatformNS
{
namespace
{
// Milliseconds of a (seconds, microseconds) time-out, at least 1.
int TimeoutMs(time_t sec, time_t usec)
{
    // Computed in long long so large seconds do not overflow, then held to 1 ms to one hour: (0 s,
    // 500 us) gives 0, raised to 1; (5 s, 0) gives 5000.
    const long long ms = static_cast<long long>(sec) * 1000 + static_cast<long long>(usec) / 1000;
    return ms < 1 ? 1 : ms > 3600 * 1000 ? 3600 * 1000 : static_cast<int>(ms);
}

// True when `events` are ready on the socket within `timeoutMs`; a socket shut
// down from another thread reports ready at once.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int n;
    do
        n = ::poll(&p, 1, timeoutMs);
    while (n < 0 && errno == EINTR);
    // A time-out and a poll error both give false.
    return n > 0;
}

void AddressOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Only IPv4 is read; otherwise ip and port are left as the caller had them.
    if (rc != 0 || addr.ss_family != AF_INET)
        return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
        ip = text;
    port = ntohs(in->sin_port);
}

// One client connection as httplib reads and writes it. Lives as long as the
// connection, so bytes read ahead of one request stay for the next. Each wait
// is bounded by the server's time-outs; a socket shut down by Stop ends any
// wait at once.
class CConnectionStream final : public httplib::Stream
{
public:
    CConnectionStream(int fd, int readTimeoutMs, int writeTimeoutMs)
        : m_fd(fd), m_readTimeoutMs(readTimeoutMs), m_writeTimeoutMs(writeTimeoutMs)
    {
    }

    bool HasBuffered() const { return m_off < m_len; }

    bool is_readable() const override { return HasBuffered() || WaitFor(m_fd, POLLIN, m_readTimeoutMs); }
    bool is_writable() const override { return WaitFor(m_fd, POLLOUT, m_writeTimeoutMs); }

    // Serves bytes left from the previous recv first and refills only when none remain, with one
    // recv of up to 4096 bytes; returns -1 on time-out and 0 when the peer has closed.
    ssize_t read(char* ptr, size_t size) override
    {
        if (!HasBuffered())
        {
            if (!WaitFor(m_fd, POLLIN, m_readTimeoutMs))
                return -1;
            ssize_t n;
            do
                n = ::recv(m_fd, m_buf, sizeof m_buf, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            m_off = 0;
            m_len = static_cast<size_t>(n);
        }
        // Hands out no more than is buffered: with 100 bytes buffered, calls asking for 40 get 40,
        // 40, then 20.
        const size_t n = std::min(size, m_len - m_off);
        std::memcpy(ptr, m_buf + m_off, n);
        m_off += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do
            n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(m_fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(m_fd, false, ip, port); }
    int socket() const override { return m_fd; }

private:
    const int m_fd;
    const int m_readTimeoutMs;
    const int m_writeTimeoutMs;
    char m_buf[4096];
    size_t m_off = 0;
    size_t m_len = 0;
};

}  // namespace

CClosableHttpServer::CClosableHttpServer()
{
    // Called for each listening socket tried; the last one is the one bound.
    set_socket_options(
        [this](int sock)
        {
            httplib::default_socket_options(sock);
            std::lock_guard<std::mutex> guard(m_lock);
            // The duplicate of a socket tried earlier is closed, so only the last one stays.
            if (m_listener >= 0)
                ::close(m_listener);
            // A failed duplicate leaves m_listener at -1, and ShutDownListener then returns false.
            m_listener = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
        });
}

CClosableHttpServer::~CClosableHttpServer()
{
    if (m_listener >= 0)
        ::close(m_listener);
}

bool CClosableHttpServer::ShutDownListener()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Shutting down the duplicate acts on the socket it shares with the loop, so the loop's accept
    // fails.
    return m_listener >= 0 && ::shutdown(m_listener, SHUT_RDWR) == 0;
}

void CClosableHttpServer::CloseConnections()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Nothing here clears it: after this, this server serves no more connections.
    m_closing = true;
    for (const int fd : m_open)
        ::shutdown(fd, SHUT_RDWR);
}

bool CClosableHttpServer::process_and_close_socket(int sock)
{
    bool ok = false;
    // Refused while closing: the socket is still shut down and closed, and false is returned.
    if (__Track(sock))
    {
        CConnectionStream stream(sock, TimeoutMs(read_timeout_sec_, read_timeout_usec_),
                                 TimeoutMs(write_timeout_sec_, write_timeout_usec_));
        // The keep-alive time-out is taken in whole seconds.
        const int keepAliveMs = TimeoutMs(keep_alive_timeout_sec_, 0);
        // Ends after keep_alive_max_count_ requests or once stop() has invalidated the listening
        // socket; `left == 1` tells process_request this is the last request, so the connection
        // closes after it.
        for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left)
        {
            // Bytes of a next request already read are served without waiting on the socket.
            if (!stream.HasBuffered() && !WaitFor(sock, POLLIN, keepAliveMs))
                break;
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed)
                break;
        }
        __Untrack(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

bool CClosableHttpServer::__Track(int fd)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked under the lock CloseConnections holds, so each socket is either shut down by it or
    // refused here.
    if (m_closing)
        return false;
    m_open.insert(fd);
    return true;
}

void CClosableHttpServer::__Untrack(int fd)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_open.erase(fd);
}
}  // namespace PlatformNS
