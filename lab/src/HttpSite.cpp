/*
 * Wraps one cpp-httplib server, plain or TLS, that runs on a background thread through
 * HttplibServerThread. Before routing, each request is checked against the lab's fault rules for
 * this site's name and path: it may be held, delayed, answered with a canned body, or cut. When
 * journaled, a handler after routing records each request, with its body shortened and passwords
 * masked. Start binds and fixes the port that BaseUrl reports, and Stop raises m_stopping so any
 * held request ends before the thread is stopped.
 */
#include "HttpSite.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "LabContext.h"
#include "support/HttplibServerThread.h"

namespace Lab
{
struct HttpSite::Runner
{
    testsupport::HttplibServerThread<httplib::Server> thread;
};

namespace
{
// Bodies are cut to this many bytes before redaction.
constexpr std::size_t kKeptBody = 4096;

// The journal keeps request bodies, but never a password in the clear.
std::string Redacted(std::string body)
{
    const std::string field = "password=";
    // A match counts only at the start or right after '&', so "oldpassword=x" is left as it is.
    // "user=a&password=secret&x=1" becomes "user=a&password=***&x=1".
    for (std::size_t at = body.find(field); at != std::string::npos; at = body.find(field, at + 1))
    {
        if (at != 0 && body[at - 1] != '&')
            continue;
        const std::size_t start = at + field.size();
        // A value running to the end of the body has no '&' after it, so end falls back to the
        // body size.
        const std::size_t end = std::min(body.find('&', start), body.size());
        body.replace(start, end - start, "***");
    }
    return body;
}

// Sleeps up to ms, in short steps, ending early when the site stops.
void Hold(int ms, const std::atomic<bool>& stopping)
{
    // The 10 ms steps let a Stop end the wait within about one step.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Promises a body, sends a few bytes of it and ends the connection.
void CutReply(httplib::Response& res)
{
    res.status = 200;
    // The reply promises 4096 bytes but writes 5. The provider then returns false, which ends the
    // connection with the body short.
    res.set_content_provider(4096, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink)
                             {
                                 if (offset == 0)
                                 {
                                     sink.write("{\"cut", 5);
                                     return true;
                                 }
                                 return false;
                             });
}
}  // namespace

// An empty certFile selects plain HTTP, and then keyFile is not used.
HttpSite::HttpSite(std::string name, LabContext& context, const std::string& certFile, const std::string& keyFile,
                   bool journaled)
    : m_name(std::move(name)), m_context(context), m_tls(!certFile.empty()), m_runner(std::make_unique<Runner>())
{
    if (m_tls)
        m_server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    else
        m_server = std::make_unique<httplib::Server>();
    if (!m_server->is_valid())
        throw std::runtime_error(m_name + ": server could not be set up");
    m_server->set_tcp_nodelay(true);
    // Eight worker threads, and a held or stalled request keeps one of them busy.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(8); };
    if (!journaled)
        return;
    // Recorded before the reply is written, so a client that has its answer
    // also finds its request in the journal.
    m_server->set_post_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res)
        {
            JournalEntry entry;
            entry.server = m_name;
            entry.kind = "http";
            entry.method = req.method;
            entry.target = req.target;
            entry.status = res.status;
            entry.body = Redacted(req.body.substr(0, kKeptBody));
            m_context.journal.Add(std::move(entry));
        });
    m_server->set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res)
        {
            // A held request waits, unanswered, until its rule is cleared.
            while (!m_stopping && m_context.faults.Holding(m_name, req.path))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Returns the rule set for this site and path, if there is one; with no rule the
            // request is routed as usual.
            const std::optional<FaultRule> fault = m_context.faults.Take(m_name, req.path);
            if (!fault)
                return httplib::Server::HandlerResponse::Unhandled;
            if (fault->action == "stall")
            {
                // A stall only delays: returning Unhandled lets the normal route answer
                // afterwards.
                Hold(fault->ms, m_stopping);
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (fault->action == "reply")
            {
                // A status of 0 or below means 200.
                res.status = fault->status > 0 ? fault->status : 200;
                res.set_content(fault->body, "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            // A silence without ms waits 30000 ms.
            if (fault->action == "silence")
                Hold(fault->ms > 0 ? fault->ms : 30000, m_stopping);
            CutReply(res);  // drop, and a silence that ran out
            return httplib::Server::HandlerResponse::Handled;
        });
}

// Stops the server before the members it uses are destroyed.
HttpSite::~HttpSite() { Stop(); }

int HttpSite::Start(int port)
{
    m_port = m_runner->thread.Start(*m_server, port);
    // A result of 0 or below means the bind failed.
    if (m_port <= 0)
        throw std::runtime_error(m_name + ": cannot bind 127.0.0.1:" + std::to_string(port));
    return m_port;
}

void HttpSite::Stop()
{
    // Set first, so held and stalled requests stop waiting and the worker threads can finish.
    m_stopping = true;
    m_runner->thread.Stop();
}

std::string HttpSite::BaseUrl() const
{
    // Until Start has run, m_port is whatever its declaration sets.
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}
}  // namespace Lab
