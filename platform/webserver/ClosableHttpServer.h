#pragma once
// An httplib server whose Stop does not wait for its clients: it serves each
// connection through its own loop and keeps the open ones, so CloseConnections
// can shut them all down from any thread. httplib's own connection loop looks at
// the listener only between requests: a client that sends its request a byte at
// a time (each byte within the read time-out), or that keeps an idle connection
// alive, holds its worker, and with it the worker pool's shutdown that ends the
// accept loop, for as long as it likes.
#include <httplib.h>

#include <mutex>
#include <unordered_set>

namespace PlatformNS
{
class CClosableHttpServer : public httplib::Server
{
public:
    CClosableHttpServer();
    ~CClosableHttpServer() override;

    // From any thread: every open connection is shut down, idle or mid-request,
    // and any accepted later is closed unserved. Call before stop().
    void CloseConnections();
    // From any thread: shuts the bound listener down through a handle of our
    // own, so the accept loop ends at once whether it waits, accepts or has yet
    // to start, and closes the listener itself. False when there is no such
    // handle; then only stop() ends the loop.
    bool ShutDownListener();

private:
    bool process_and_close_socket(int sock) override;
    bool __Track(int fd);
    // Before the descriptor is closed, so CloseConnections never shuts down a
    // number the system has handed to someone else meanwhile.
    void __Untrack(int fd);

    std::mutex m_lock;
    std::unordered_set<int> m_open;
    bool m_closing = false;
    // A duplicate of the listening socket. stop() closes the loop's own number,
    // which a socket opened meanwhile may take before the loop polls it: the
    // loop then sleeps its whole idle interval. Ours is never handed on.
    int m_listener = -1;
};
}  // namespace PlatformNS
