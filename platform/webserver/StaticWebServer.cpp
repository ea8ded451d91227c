#include "platform/webserver/StaticWebServer.h"
#include "platform/webserver/ClosableHttpServer.h"
#include "platform/webserver/LoopbackWake.h"
#include "platform/webserver/ServedPath.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace PlatformNS
{
namespace
{
// Large enough for any page and script of the player; a bigger file is refused
// rather than read into memory.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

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
        // The accept loop wakes once a second while nobody calls: Stop() wakes
        // it itself, so a shorter poll would only cost the idle program CPU.
        m_server.set_idle_interval(1, 0);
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
        // The listener shut down ends the loop, wherever it is, and the loop
        // closes it: stop() would close it a second time.
        const bool shutDown = m_server.ShutDownListener();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_serving && std::chrono::steady_clock::now() < end)
        {
            if (!shutDown)
            {
                // httplib's stop() only acts once the accept loop has started:
                // repeat it until the loop that may just be starting has ended.
                m_server.stop();
                if (!m_serving)
                    break;
                WakeLoopbackAccept(m_port);
            }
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
        const std::string real = ServedFilePath(m_root, req.path);
        if (real.empty())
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
    CClosableHttpServer m_server;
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
