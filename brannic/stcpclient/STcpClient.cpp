// The exported handle: every member forwards to the shared implementation.
#include "brannic/stcpclient/STcpClient.h"

#include "brannic/stcpclient/STcpClientImpl.h"

namespace ORLUTIL
{
// Each new client gets its own implementation; building its TLS policy may throw while the context
// is made.
STcpClient::STcpClient() : m_impl(std::make_shared<CSTcpClientImpl>()) {}

// Copies share one implementation, so Start, Stop and settings made through any copy act on the
// same connection.
STcpClient::STcpClient(const STcpClient& other) = default;

STcpClient& STcpClient::operator=(const STcpClient& other) = default;

// Dropping the last share stops the connection and frees it.
STcpClient::~STcpClient() = default;

// The first argument is not used; only the port reaches the implementation.
bool STcpClient::Create(unsigned int, unsigned short port)
{
    return m_impl->Create(port);
}

void STcpClient::Connect(unsigned int address, unsigned short port)
{
    m_impl->GetSocket().Connect(address, port);
}

bool STcpClient::Start()
{
    return m_impl->Start();
}

void STcpClient::Stop()
{
    m_impl->Stop();
}

void STcpClient::Send(const char* data, int len)
{
    m_impl->GetSocket().Send(data, len, false);
}

void STcpClient::SetPacketRouter(IPacketRouter* router)
{
    m_impl->GetSocket().SetPacketRouter(router);
}

void STcpClient::SetLimits(const FramedClientLimits& limits)
{
    m_impl->GetSocket().SetLimits(limits);
}

void STcpClient::SetHostName(const std::string& hostName)
{
    // The name is stored in the peer check shared with the socket's policy, where it is read when
    // a handshake is prepared.
    m_impl->GetSocket().GetPolicy().peer->SetHostName(hostName);
}

bool STcpClient::AddCaFile(const std::string& pemPath)
{
    return m_impl->GetSocket().GetPolicy().AddCaFile(pemPath);
}
}  // namespace ORLUTIL
