#pragma once
// The shared state behind every copy of one ORLUTIL::TcpClient.
#include "brannic/net/FramedClientCore.h"
#include "brannic/tcpclient/TcpSocket.h"

namespace ORLUTIL
{
class TcpClientImpl final : public Net::CFramedClientCore<CClientSocket, TcpSocketPolicy>
{
public:
    TcpClientImpl() : Net::CFramedClientCore<CClientSocket, TcpSocketPolicy>(TcpSocketPolicy()) {}
};
}  // namespace ORLUTIL
