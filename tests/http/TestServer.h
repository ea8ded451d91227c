#pragma once
// A scripted loopback HTTP/HTTPS server for the client and downloader tests.
// Every path answers as its route says (status, body, delay, redirect, a reply
// cut off mid-body, a gate that holds replies until the test opens it); every
// request is recorded. Unknown paths answer 404 "no route".
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/HttplibServerThread.h"

namespace httplib
{
class Server;
}
namespace PlatformNS
{
class CClosableHttpServer;
}

namespace corvane
{
namespace test
{
struct Route
{
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    int delayMs = 0;           // wait this long before answering
    std::string location;      // sent as Location when not empty
    bool dropMidBody = false;  // announce the body's length, send half, close
    bool gated = false;        // hold the reply until OpenGate()
    // With `gated`: the head and this many body bytes go out at once, the rest
    // waits for OpenGate() (0: the whole reply waits).
    size_t gateAfterBytes = 0;
    bool chunked = false;  // no announced length: chunked transfer encoding
    // Large bodies are served from one shared buffer without copying.
    std::shared_ptr<const std::string> sharedBody;
};

// A plain reply: this status and body, nothing delayed or cut.
inline Route Reply(int status, const std::string& body)
{
    Route r;
    r.status = status;
    r.body = body;
    return r;
}

struct FilePart
{
    std::string name, filename, contentType, content;
};

struct Recorded
{
    std::string method, path, body;
    std::multimap<std::string, std::string> headers;  // names as sent
    int remotePort = 0;                               // tells the connection apart
    std::vector<FilePart> parts;                      // multipart forms only

    bool HasHeader(const std::string& name) const;
    std::string Header(const std::string& name) const;  // first value, case-insensitive name
};

class TestServer
{
public:
    // Plain HTTP; with a certificate and key, HTTPS. Listens on 127.0.0.1 on a
    // free port. Throws std::runtime_error when it cannot start.
    TestServer();
    TestServer(const std::string& certFile, const std::string& keyFile);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void SetRoute(const std::string& path, Route route);
    void CloseGate();
    void OpenGate();

    int Port() const { return m_port; }
    std::string Url(const std::string& pathAndQuery) const;
    std::vector<Recorded> Requests() const;
    size_t CountFor(const std::string& path) const;
    // Connections the recorded requests came on.
    size_t Connections() const;
    // Requests that have reached a gated route and wait there.
    size_t WaitingAtGate() const { return m_atGate.load(); }

private:
    void __Start();
    void __Handle(const void* request, void* response);
    void __WaitFor(int delayMs, bool gated);

    std::unique_ptr<httplib::Server> m_server;
    testsupport::HttplibServerThread<httplib::Server> m_listener;  // stopped before m_server goes
    int m_port = 0;
    PlatformNS::CClosableHttpServer* m_closable = nullptr;  // the plain server, in m_server
    bool m_tls = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Route> m_routes;
    std::vector<Recorded> m_requests;
    bool m_gateOpen = true;
    bool m_stopping = false;
    std::atomic<size_t> m_atGate{0};
};
}  // namespace test
}  // namespace corvane
