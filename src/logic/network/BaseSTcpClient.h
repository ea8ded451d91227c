#pragma once
// Client slot over a TLS client (authentication connection).
#include "brannic/stcpclient/STcpClient.h"
#include "src/logic/network/ClientSlot.h"

namespace NetNS
{
template <class Slot, class Router>
class CBaseSTcpClientT : public CClientSlotT<Slot, Router, ORLUTIL::STcpClient>
{
public:
    using CBaseSTcpClientRouter = typename CClientSlotT<Slot, Router, ORLUTIL::STcpClient>::CClientRouter;
};
}  // namespace NetNS
