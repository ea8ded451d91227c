#pragma once
// The authentication server (TLS, framed): sign-in with a login code or an
// access token, channel lists, room creation, currency and follow replies.
#include <memory>

#include "wire/FramedServer.h"

namespace Lab
{
struct LabContext;

class AuthService
{
public:
    explicit AuthService(LabContext& context);
    ~AuthService();
    int Start(int port, const std::string& certFile, const std::string& keyFile);
    void Stop();
    Wire::FramedServer& Server() { return *m_server; }
    // Full type name of the server's message under a command (for pushes).
    static std::string ReplyType(int command);

private:
    void __OnFrame(const Wire::ConnectionPtr& connection, std::uint8_t command, const std::string& body);

    LabContext& m_context;
    std::unique_ptr<Wire::FramedServer> m_server;
};
}  // namespace Lab
