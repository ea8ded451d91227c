#pragma once
// Client slot over a plain TCP client (channel and OAuth-proxy connections).
#include "brannic/tcpclient/TcpClient.h"
#include "src/logic/network/ClientSlot.h"

namespace NetNS
{
template <class Slot, class Router>
class CBaseTcpClientT : public CClientSlotT<Slot, Router, ORLUTIL::TcpClient>
{
public:
    using CBaseTcpClientRouter = typename CClientSlotT<Slot, Router, ORLUTIL::TcpClient>::CClientRouter;
};
}  // namespace NetNS
