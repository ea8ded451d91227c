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
    // From any thread: every open connection is shut down, idle or mid-request,
    // and any accepted later is closed unserved. Call before stop().
    void CloseConnections();

private:
    bool process_and_close_socket(int sock) override;
    bool __Track(int fd);
    // Before the descriptor is closed, so CloseConnections never shuts down a
    // number the system has handed to someone else meanwhile.
    void __Untrack(int fd);

    std::mutex m_lock;
    std::unordered_set<int> m_open;
    bool m_closing = false;
};
}  // namespace PlatformNS
