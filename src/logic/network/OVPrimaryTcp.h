#pragma once
// The OAuth-proxy server's connection (TCP). The program builds it but never
// opens it: it offers no way to create its clients or to connect, so its slots
// stay empty and every send finds no active slot.
#include <vector>

#include "src/app/network/SingletonSupport.h"
#include "src/logic/network/BaseTcpClient.h"
#include "src/logic/network/OVPacketRouter.h"
#include "src/logic/network/ServerConnection.h"

namespace NetNS
{
class COVTcpClient : public CBaseTcpClientT<COVTcpClient, COVPacketRouter>
{
};

class COVPrimaryTcp final : private CServerConnectionT<COVTcpClient, ORLUTIL::TcpClient, COVPacketRouter>,
                            public CSingletonSupportT<COVPrimaryTcp>
{
    friend class CSingletonSupportT<COVPrimaryTcp>;

public:
    // Sends on the active slot. With none (always, in the running program) the
    // frame is dropped without a word: the connection is dormant, not broken.
    void Send(const std::vector<char>& frame)
    {
        if (!IsConnected())
            return;
        CServerConnectionT::Send(frame);
    }
    using CServerConnectionT::IsConnected;

private:
    COVPrimaryTcp() : CServerConnectionT("oauth") {}
    ~COVPrimaryTcp() = default;
};
}  // namespace NetNS
