// The exported handle: every member forwards to the shared implementation.
#include "brannic/tcpclient/TcpClient.h"

#include "brannic/tcpclient/TcpClientImpl.h"

namespace ORLUTIL
{
// Each constructed handle gets a fresh connection state; copies made from it share that state
// rather than creating another.
TcpClient::TcpClient() : m_impl(std::make_shared<TcpClientImpl>()) {}

TcpClient::TcpClient(const TcpClient& other) = default;

// Assignment drops this handle's share of its old connection and shares the other's instead.
TcpClient& TcpClient::operator=(const TcpClient& other) = default;

// Dropping the last share stops the connection and frees it (TcpClientImpl's destructor).
TcpClient::~TcpClient() = default;

// The first argument is discarded; only the port reaches the implementation.
bool TcpClient::Create(unsigned int, unsigned short port)
{
    return m_impl->Create(port);
}

void TcpClient::Connect(unsigned int address, unsigned short port)
{
    // Connect and the sends go straight to the socket object, while Create, Start and Stop go
    // through the implementation.
    m_impl->GetSocket().Connect(address, port);
}

bool TcpClient::Start()
{
    return m_impl->Start();
}

void TcpClient::Stop()
{
    m_impl->Stop();
}

void TcpClient::Send(const char* data, int len)
{
    // False marks an ordinary frame; SendShutdownPacket makes the same call with true.
    m_impl->GetSocket().Send(data, len, false);
}

void TcpClient::SendShutdownPacket(const char* data, int len)
{
    m_impl->GetSocket().Send(data, len, true);
}

void TcpClient::PauseReading(bool pause)
{
    m_impl->GetSocket().PauseReading(pause);
}

void TcpClient::SetPacketRouter(IPacketRouter* router)
{
    m_impl->GetSocket().SetPacketRouter(router);
}

void TcpClient::SetLimits(const FramedClientLimits& limits)
{
    m_impl->GetSocket().SetLimits(limits);
}
}  // namespace ORLUTIL
