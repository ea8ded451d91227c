/*
 * Runs a loopback HTTP or HTTPS server whose replies are scripted per path and which records every
 * request it receives. The constructors build the server object, and __Start registers one
 * catch-all handler for GET and POST and starts the listener thread. Each request goes to
 * __Handle, which records it, copies the route for its exact path under m_mutex, waits in
 * __WaitFor for any delay or gate, then picks one way to send the body. m_changed wakes waiting
 * handlers when the gate opens or the server is being destroyed.
 */
#include "TestServer.h"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

#include "platform/webserver/ClosableHttpServer.h"

namespace corvane
{
namespace test
{
// Scans every header because the multimap is keyed by the exact, case-sensitive name, so find()
// would miss "content-type" when "Content-Type" was sent.
bool Recorded::HasHeader(const std::string& name) const
{
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// Returns the first match in multimap order, or an empty string both when the header is absent and
// when it was sent empty.
std::string Recorded::Header(const std::string& name) const
{
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return std::string();
}

TestServer::TestServer()
{
    // Clients that keep their connections alive (a process-wide client does)
    // must not hold the server's end for the keep-alive time-out.
    auto server = std::make_unique<PlatformNS::CClosableHttpServer>();
    m_closable = server.get();
    m_server = std::move(server);
    __Start();
}

TestServer::TestServer(const std::string& certFile, const std::string& keyFile)
    : m_server(new httplib::SSLServer(certFile.c_str(), keyFile.c_str())), m_tls(true)
{
    if (!m_server->is_valid())
        throw std::runtime_error("TLS test server: certificate or key not usable");
    __Start();
}

void TestServer::__Start()
{
    // The handler captures this and runs on the server's pool threads, so the destructor releases
    // waiting handlers and stops the listener before the members go.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { __Handle(&req, &res); };
    // The ".*" pattern matches any path; routing by exact path happens in __Handle, which is what
    // lets unknown paths be recorded and answered 404.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->set_read_timeout(30, 0);
    m_server->set_write_timeout(30, 0);
    // A client that keeps its connection alive may use it for as long as it likes.
    m_server->set_keep_alive_max_count(100000);
    // Enough handler threads for every request a test holds at the gate at once.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    m_port = m_listener.Start(*m_server);
    if (m_port <= 0)
        throw std::runtime_error("test server: cannot bind 127.0.0.1");
}

TestServer::~TestServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Wakes handlers held at a delay or the gate so they return before the listener is stopped
    // below.
    m_changed.notify_all();
    // Only the plain server sets m_closable; with HTTPS it stays null and this step is skipped.
    if (m_closable != nullptr)
        m_closable->CloseConnections();
    m_listener.Stop();
}

void TestServer::SetRoute(const std::string& path, Route route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[path] = std::move(route);
}

void TestServer::CloseGate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateOpen = false;
}

void TestServer::OpenGate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The gate stays open until the next CloseGate, so gated requests arriving later pass
        // straight through; it also starts open, so a gated route holds nothing until CloseGate is
        // called.
        m_gateOpen = true;
    }
    m_changed.notify_all();
}

std::string TestServer::Url(const std::string& pathAndQuery) const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

std::vector<Recorded> TestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t TestServer::CountFor(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compares req.path, which httplib gives without the query string, so "/404?x=1" counts for
    // "/404".
    return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                             [&](const Recorded& r) { return r.path == path; }));
}

size_t TestServer::Connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<int> ports;
    // Connections open at the same time have distinct source ports, so distinct ports count
    // connections; a port reused by a later connection counts once.
    for (const Recorded& r : m_requests) ports.insert(r.remotePort);
    return ports.size();
}

void TestServer::__WaitFor(int delayMs, bool gated)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (delayMs > 0)
        m_changed.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return m_stopping; });
    if (gated)
    {
        // Counted under the lock and read without it through the atomic; with the gate already
        // open the wait returns at once and the count rises only briefly.
        ++m_atGate;
        // Bounded, so a test that forgets to open the gate still ends.
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_stopping || m_gateOpen; });
        --m_atGate;
    }
}

void TestServer::__Handle(const void* request, void* response)
{
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);

    Recorded rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.body = req.body;
    rec.remotePort = req.remote_port;
    for (const auto& h : req.headers) rec.headers.emplace(h.first, h.second);
    for (const auto& f : req.files)
        rec.parts.push_back({f.second.name, f.second.filename, f.second.content_type, f.second.content});

    Route route;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the route lookup, so requests to unknown paths count too; the route is
        // copied so the lock is not held while waiting or sending.
        m_requests.push_back(std::move(rec));
        auto it = m_routes.find(req.path);
        if (it != m_routes.end())
        {
            route = it->second;
            known = true;
        }
    }
    if (!known)
    {
        res.status = 404;
        res.set_content("no route", "text/plain");
        return;
    }
    // The delay runs first, then the gate. A gateAt above zero holds only the body past that many
    // bytes, inside the content provider; gated with zero holds the whole reply here, before the
    // head goes out.
    const size_t gateAt = route.gated ? route.gateAfterBytes : 0;
    __WaitFor(route.delayMs, route.gated && gateAt == 0);

    res.status = route.status;
    if (!route.location.empty())
        res.set_header("Location", route.location);
    // Takes precedence over chunked, partial gating and sharedBody, and sends route.body: the full
    // length is announced, half is written at offset 0, and returning false aborts the connection,
    // so with 200000 bytes the client gets 100000.
    if (route.dropMidBody)
    {
        const std::string body = route.body;
        res.set_content_provider(body.size(), route.contentType,
                                 [body](size_t offset, size_t, httplib::DataSink& sink)
                                 {
                                     if (offset == 0)
                                         sink.write(body.data(), body.size() / 2);
                                     return false;  // abort: the peer sees a short body
                                 });
        return;
    }
    if (route.chunked || gateAt > 0)
    {
        auto body = route.sharedBody ? route.sharedBody : std::make_shared<const std::string>(route.body);
        // The next piece from `offset`: up to the gate, then (once it opens) the rest.
        auto piece = [this, body, gateAt](size_t offset, httplib::DataSink& sink)
        {
            // Earlier calls stop exactly at gateAt, so the provider is called once with that
            // offset and waits there. For a 10-byte body gated after 4: offset 0 writes 4 bytes,
            // offset 4 waits for the gate, then writes the remaining 6.
            if (gateAt > 0 && offset == gateAt)
                __WaitFor(0, true);
            const size_t end = offset < gateAt ? std::min(gateAt, body->size()) : body->size();
            return sink.write(body->data() + offset, std::min<size_t>(end - offset, 1 << 20));
        };
        if (route.chunked)
            res.set_chunked_content_provider(route.contentType,
                                             [body, piece](size_t offset, httplib::DataSink& sink)
                                             {
                                                 if (offset < body->size())
                                                     return piece(offset, sink);
                                                 // Reached once offset passes the body's end, or at
                                                 // once for an empty body; done() sends the closing
                                                 // chunk.
                                                 sink.done();
                                                 return true;
                                             });
        else
            res.set_content_provider(body->size(), route.contentType,
                                     [piece](size_t offset, size_t, httplib::DataSink& sink)
                                     { return piece(offset, sink); });
        return;
    }
    if (route.sharedBody)
    {
        auto shared = route.sharedBody;
        res.set_content_provider(shared->size(), route.contentType,
                                 [shared](size_t offset, size_t length, httplib::DataSink& sink)
                                 {
                                     // length is what is still owed from offset; capping it at 1
                                     // MiB sends a 3 MiB body in three calls.
                                     const size_t chunk = std::min<size_t>(length, 1 << 20);
                                     return sink.write(shared->data() + offset, chunk);
                                 });
        return;
    }
    res.set_content(route.body, route.contentType);
}
}  // namespace test
}  // namespace corvane
