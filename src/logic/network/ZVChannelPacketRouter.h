#pragma once
// The router of the channel connection (TCP): its processors
// register here during static initialisation.
#include "src/app/network/BasePacketRouter.h"
#include "src/logic/network/FrameBacklog.h"

namespace NetNS
{
class CZVChannelPacketRouter final : public CBasePacketRouterT<CZVChannelPacketRouter>
{
public:
    // A chat burst can outrun the GUI thread: the connection that delivered
    // stops reading while too many frames wait for it.
    void OnReceivePacket(const void* slot, const char* data, int length) override;

    CFrameBacklog& Backlog() { return m_backlog; }

private:
    CFrameBacklog m_backlog;
};
}  // namespace NetNS
