#pragma once
// The router of the authentication connection (TLS): its processors
// register here during static initialisation.
#include "src/app/network/BasePacketRouter.h"

namespace NetNS
{
class CZVPacketRouter final : public CBasePacketRouterT<CZVPacketRouter>
{
};
}  // namespace NetNS
