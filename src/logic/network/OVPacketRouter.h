#pragma once
// The router of the OAuth-proxy connection (TCP), which the program never opens: its processors
// register here during static initialisation.
#include "src/app/network/BasePacketRouter.h"

namespace NetNS
{
class COVPacketRouter final : public CBasePacketRouterT<COVPacketRouter>
{
};
}  // namespace NetNS
