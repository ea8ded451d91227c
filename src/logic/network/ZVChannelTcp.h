#pragma once
// The channel server's connection (TCP); the process has one.
#include "src/app/network/SingletonSupport.h"
#include "src/logic/network/BaseTcpClient.h"
#include "src/logic/network/ServerConnection.h"
#include "src/logic/network/ZVChannelPacketRouter.h"

namespace NetNS
{
class CZVChannelTcpClient : public CBaseTcpClientT<CZVChannelTcpClient, CZVChannelPacketRouter>
{
};

class CZVChannelTcp final
    : public CServerConnectionT<CZVChannelTcpClient, ORLUTIL::TcpClient, CZVChannelPacketRouter>,
      public CSingletonSupportT<CZVChannelTcp>
{
    friend class CSingletonSupportT<CZVChannelTcp>;

public:
    using CServerConnectionT::Send;
    // shutdown: the client closes the connection once this frame is written.
    void Send(const std::vector<char>& frame, bool shutdown) { __Send(frame, shutdown); }

private:
    CZVChannelTcp() : CServerConnectionT("channel")
    {
        // Reading stopped by the router's backlog goes on from the GUI thread.
        CZVChannelPacketRouter::Instance()->Backlog().SetResume([this] { __ResumeReading(); });
    }
    ~CZVChannelTcp() = default;
};
}  // namespace NetNS
