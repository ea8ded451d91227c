#pragma once
// A one-connection TCP server on 127.0.0.1 (port chosen by the system): accepts
// one client, writes the given bytes, then closes. Runs on its own thread; every
// wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace routetest
{
class CLoopbackPeer
{
public:
    explicit CLoopbackPeer(std::string toSend) : m_toSend(std::move(toSend))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("loopback listen failed");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { __Serve(); });
    }
    ~CLoopbackPeer()
    {
        m_thread.join();
        ::close(m_listen);
    }
    CLoopbackPeer(const CLoopbackPeer&) = delete;
    CLoopbackPeer& operator=(const CLoopbackPeer&) = delete;

    unsigned short Port() const { return m_port; }

private:
    void __Serve()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            return;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        size_t sent = 0;
        while (sent < m_toSend.size())
        {
            const ssize_t n = ::send(fd, m_toSend.data() + sent, m_toSend.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        // Wait for the client to close its side, so the end of stream is seen after the bytes.
        char sink[64];
        pollfd r{fd, POLLIN, 0};
        while (::poll(&r, 1, 30000) == 1 && ::recv(fd, sink, sizeof(sink), 0) > 0)
        {
        }
        ::close(fd);
    }

    std::string m_toSend;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
};
}  // namespace routetest
