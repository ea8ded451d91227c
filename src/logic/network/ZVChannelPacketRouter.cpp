#include "src/logic/network/ZVChannelPacketRouter.h"

#include "src/logic/network/ZVChannelTcp.h"

namespace NetNS
{
void CZVChannelPacketRouter::OnReceivePacket(const void* slot, const char* data, int length)
{
    CBasePacketRouterT<CZVChannelPacketRouter>::OnReceivePacket(slot, data, length);
    // On the slot's own I/O thread: its client is set before it connects and
    // dropped only after that thread has ended, so it is there to pause.
    m_backlog.OnFrame(
        [slot](bool pause)
        {
            // A frame handed in without a slot (a replay, a check) has no socket to hold.
            const auto* delivering = static_cast<const CZVChannelTcpClient*>(slot);
            if (delivering != nullptr && delivering->m_client)
                delivering->m_client->PauseReading(pause);
        });
}
}  // namespace NetNS
