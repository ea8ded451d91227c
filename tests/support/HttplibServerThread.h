#pragma once
// Runs a cpp-httplib server's accept loop on a thread of its own, on a free
// loopback port, and makes sure the loop has ended when it stops. A template
// only so that a test server's header can hold one without including
// httplib.h: instantiate it with httplib::Server where httplib.h is included.
#include "platform/webserver/LoopbackWake.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport
{
template <class Server>
class HttplibServerThread
{
public:
    HttplibServerThread() = default;
    ~HttplibServerThread() { Stop(); }
    HttplibServerThread(const HttplibServerThread&) = delete;
    HttplibServerThread& operator=(const HttplibServerThread&) = delete;

    // Binds 127.0.0.1 on the port given (0: a free port) and runs the server's
    // accept loop. Returns the port, or a value <= 0 when nothing could be bound
    // (nothing runs then). The server must outlive Stop().
    int Start(Server& server, int port = 0)
    {
        m_server = &server;
        if (port == 0)
            m_port = server.bind_to_any_port("127.0.0.1");
        else
            m_port = server.bind_to_port("127.0.0.1", port) ? port : -1;
        if (m_port <= 0)
            return m_port;
        m_thread = std::thread(
            [this]
            {
                m_server->listen_after_bind();
                m_listenDone = true;
            });
        // stop() only takes effect once the accept loop runs: wait for it (bounded),
        // or a quick test's teardown could leave the loop blocked in accept.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server.is_running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_port;
    }

    int Port() const { return m_port; }

    // Ends the accept loop and joins its thread; does nothing when none runs.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        // cpp-httplib's stop() can miss an accept loop that is just starting and
        // leave it blocked in accept(): repeat the stop and wake the loop with a
        // connection until it has ended (bounded).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do
        {
            m_server->stop();
            if (m_listenDone)
                break;
            PlatformNS::WakeLoopbackAccept(m_port);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (!m_listenDone && std::chrono::steady_clock::now() < end);
        m_thread.join();
    }

private:
    Server* m_server = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_listenDone{false};
    int m_port = 0;
};
}  // namespace testsupport
