#pragma once
// The router of the channel connection (TCP): its processors
// register here during static initialisation.
#include "src/app/network/BasePacketRouter.h"

namespace NetNS
{
class CZVChannelPacketRouter final : public CBasePacketRouterT<CZVChannelPacketRouter>
{
};
}  // namespace NetNS
