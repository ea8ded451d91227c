#include "platform/webserver/StaticWebServer.h"
#include "platform/webserver/LoopbackWake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace PlatformNS
{
namespace
{
// Large enough for any page and script of the player; a bigger file is refused
// rather than read into memory.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// The real path of an existing path, empty when it cannot be resolved.
std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string out(resolved);
    ::free(resolved);
    return out;
}

// The decoded request path as a path below the root ("a/b.html"), or false when
// it is not a plain relative path: backslashes, NUL, dot and dot-dot segments
// and empty segments are refused before the file system is asked anything.
bool RelativeFilePath(const std::string& requestPath, std::string& relative)
{
    if (requestPath.empty() || requestPath[0] != '/')
        return false;
    relative = requestPath.substr(1);
    if (relative.empty() || relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;)
    {
        const size_t slash = relative.find('/', start);
        const std::string segment = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

const char* ContentTypeOf(const std::string& path)
{
    static const struct
    {
        const char* ext;
        const char* type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
        {".gif", "image/gif"}, {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"}, {".wasm", "application/wasm"},
    };
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
    {
        for (const auto& t : kTypes)
            if (::strcasecmp(path.c_str() + dot, t.ext) == 0)
                return t.type;
    }
    return "application/octet-stream";
}

// Reads a regular file opened without following a final symbolic link.
bool ReadRegularFile(const std::string& path, std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (ok)
    {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size())
        {
            const ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ok = false;
            else
                done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

// Milliseconds of a (seconds, microseconds) time-out, at least 1.
int TimeoutMs(time_t sec, time_t usec)
{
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
    return n > 0;
}

void AddressOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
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

// httplib's own connection loop looks at the listener only between requests:
// a client that sends its request a byte at a time (each byte within the read
// time-out) holds its worker, and with it the worker pool's shutdown that ends
// the accept loop, for as long as it likes. This server serves each connection
// through its own loop and keeps the open ones, so Stop can shut them all.
class CClosableServer final : public httplib::Server
{
public:
    // From any thread: every open connection is shut down and any accepted
    // later is closed unserved.
    void CloseConnections()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closing = true;
        for (const int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    bool process_and_close_socket(int sock) override
    {
        bool ok = false;
        if (__Track(sock))
        {
            CConnectionStream stream(sock, TimeoutMs(read_timeout_sec_, read_timeout_usec_),
                                     TimeoutMs(write_timeout_sec_, write_timeout_usec_));
            const int keepAliveMs = TimeoutMs(keep_alive_timeout_sec_, 0);
            for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left)
            {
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

    bool __Track(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closing)
            return false;
        m_open.insert(fd);
        return true;
    }

    // Before the descriptor is closed, so Stop never shuts down a number the
    // system has handed to someone else meanwhile.
    void __Untrack(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open.erase(fd);
    }

    std::mutex m_lock;
    std::unordered_set<int> m_open;
    bool m_closing = false;
};

class CHttplibStaticWebServer final : public IStaticWebServer
{
public:
    explicit CHttplibStaticWebServer(std::string root) : m_root(std::move(root))
    {
        // Short time-outs let idle and stalled clients go; Stop() shuts down
        // the rest.
        m_server.set_keep_alive_timeout(1);
        m_server.set_read_timeout(1, 0);
        m_server.set_write_timeout(1, 0);
        m_server.set_idle_interval(0, 100000);
        m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res)
                                         { return Screen(req, res); });
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { ServeFile(req, res); });
    }

    ~CHttplibStaticWebServer() override { Stop(); }

    int Bind(int port) override
    {
        if (m_port > 0)
            return m_port;
        if (port == 0)
            m_port = m_server.bind_to_any_port("127.0.0.1");
        else
            m_port = m_server.bind_to_port("127.0.0.1", port) ? port : -1;
        if (m_port <= 0)
            m_port = -1;
        return m_port;
    }

    void Serve() override
    {
        if (m_port <= 0)
            return;
        m_serving = true;
        if (!m_stopRequested)
            m_server.listen_after_bind();
        m_serving = false;
    }

    void Stop() override
    {
        m_stopRequested = true;
        // Clients go first: the accept loop's end waits for every worker.
        m_server.CloseConnections();
        // httplib's stop() only acts once the accept loop has started: repeat it
        // (bounded) until the loop that may just be starting has ended.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_serving && std::chrono::steady_clock::now() < end)
        {
            m_server.stop();
            if (!m_serving)
                break;
            WakeLoopbackAccept(m_port);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    httplib::Server::HandlerResponse Screen(const httplib::Request& req, httplib::Response& res) const
    {
        if (req.method != "GET" && req.method != "HEAD")
        {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string host = req.get_header_value("Host");
        const std::string port = ":" + std::to_string(m_port);
        if (host != "127.0.0.1" + port && ::strcasecmp(host.c_str(), ("localhost" + port).c_str()) != 0)
        {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void ServeFile(const httplib::Request& req, httplib::Response& res) const
    {
        res.status = 404;
        std::string relative;
        if (!RelativeFilePath(req.path, relative))
            return;
        // The root is resolved on every request: a folder made or replaced
        // later is seen, and symbolic links inside it are judged by where they lead.
        const std::string root = RealPath(m_root);
        if (root.empty())
            return;
        const std::string real = RealPath(root + "/" + relative);
        if (real.size() <= root.size() + 1 || real.compare(0, root.size() + 1, root + "/") != 0)
            return;
        std::string bytes;
        if (!ReadRegularFile(real, bytes))
            return;
        res.status = 200;
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(bytes), ContentTypeOf(real));
    }

    const std::string m_root;
    CClosableServer m_server;
    int m_port = -1;
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_stopRequested{false};
};
}  // namespace

std::unique_ptr<IStaticWebServer> CreateStaticWebServer(const std::string& root)
{
    return std::make_unique<CHttplibStaticWebServer>(root);
}
}  // namespace PlatformNS
