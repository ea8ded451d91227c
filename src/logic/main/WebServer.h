#pragma once
// The local web server: hands out the program folder's "web" files (the player
// page of the broadcast page's web view) on 127.0.0.1 from a thread of its own,
// from start-up until the main window closes.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/webserver/StaticWebServer.h"

namespace ManagerNS
{
class CWebServer
{
public:
    static constexpr int kDefaultPort = 19010;

    // The process-wide server: port 19010, folder "web" next to the program.
    static CWebServer& Instance();

    // A server on its own port (0: any free port) and folder, for tests.
    CWebServer(int port, std::string root);
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Starts the server thread unless one exists. The listener is bound on
    // this thread, so Port() holds the answer when Start returns; a port that
    // cannot be bound logs an ERROR line and the program goes on without it.
    void Start();
    // Stops and joins the server thread (about a second at most); nothing when
    // none exists, so the close path may call it twice.
    void Exit();

    // The port bound by the last Start(), -1 when it failed or none ran.
    int Port() const { return m_boundPort.load(); }

private:
    // The thread body: serves until Exit; 0 after a normal stop.
    int __StartWebServer();

    const int m_port;
    const std::string m_root;
    std::mutex m_lock;
    std::unique_ptr<std::thread> m_thread;
    std::unique_ptr<PlatformNS::IStaticWebServer> m_server;
    std::atomic<int> m_boundPort{-1};
};
}  // namespace ManagerNS
