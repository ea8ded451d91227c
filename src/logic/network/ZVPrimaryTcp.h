/*
 * Declares the authentication server's single TLS connection: a client type bound to the
 * authentication router, wrapped in the server-connection template.
 */
#pragma once
// The authentication server's connection (TLS); the process has one.
#include "src/app/network/SingletonSupport.h"
#include "src/logic/network/BaseSTcpClient.h"
#include "src/logic/network/ServerConnection.h"
#include "src/logic/network/ZVPacketRouter.h"

namespace NetNS
{
class CZVTcpClient : public CBaseSTcpClientT<CZVTcpClient, CZVPacketRouter>
{
};

class CZVPrimaryTcp final : public CServerConnectionT<CZVTcpClient, ORLUTIL::STcpClient, CZVPacketRouter>,
                            public CSingletonSupportT<CZVPrimaryTcp>
{
    friend class CSingletonSupportT<CZVPrimaryTcp>;

public:
private:
    // Private, so only the singleton support can build it; the base receives the name "auth".
    CZVPrimaryTcp() : CServerConnectionT("auth") {}
    ~CZVPrimaryTcp() = default;
};
}  // namespace NetNS
