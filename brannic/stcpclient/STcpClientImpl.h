#pragma once
// The shared state behind every copy of one ORLUTIL::STcpClient.
#include "brannic/net/FramedClientCore.h"
#include "brannic/stcpclient/STcpSocket.h"

namespace ORLUTIL
{
class CSTcpClientImpl final : public Net::CFramedClientCore<CSClientSocket, STcpSocketPolicy>
{
public:
    CSTcpClientImpl() : Net::CFramedClientCore<CSClientSocket, STcpSocketPolicy>(STcpSocketPolicy()) {}
};
}  // namespace ORLUTIL
