#pragma once
// One HTTP or HTTPS server of the lab (cpp-httplib on 127.0.0.1): every
// request is recorded in the journal, and the faults armed for the site are
// applied before the routes see the request.
#include <atomic>
#include <memory>
#include <string>

namespace httplib
{
class Server;
}

namespace Lab
{
struct LabContext;

class HttpSite
{
public:
    // TLS when certFile is not empty. journaled: false for the control API.
    HttpSite(std::string name, LabContext& context, const std::string& certFile = std::string(),
             const std::string& keyFile = std::string(), bool journaled = true);
    ~HttpSite();
    HttpSite(const HttpSite&) = delete;
    HttpSite& operator=(const HttpSite&) = delete;

    httplib::Server& Routes() { return *m_server; }
    // Binds 127.0.0.1:port (0: a free port); throws when it cannot.
    int Start(int port);
    void Stop();
    int Port() const { return m_port; }
    std::string BaseUrl() const;

private:
    struct Runner;
    std::string m_name;
    LabContext& m_context;
    bool m_tls;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<Runner> m_runner;
    std::atomic<bool> m_stopping{false};
    int m_port = 0;
};

}  // namespace Lab
