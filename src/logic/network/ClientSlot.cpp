/*
 * Decides, on the client's I/O thread, which packets reach the connection's router, and updates
 * the slot's flags on the connect and disconnect notifications.
 */
#include "src/logic/network/ClientSlot.h"

#include "src/app/network/BasePacketRouter.h"

namespace NetNS
{
bool CClientSlotCore::FilterPacket(const char* data, int length)
{
    // A null packet, or one shorter than the header, cannot carry a command byte and is dropped.
    if (data == nullptr || length < FRAME_HEADER_LEN)
        return false;
    const unsigned char command = static_cast<unsigned char>(data[FRAME_PREFIX_LEN]);
    if (command == ORLUTIL::NOTIFY_CMD_DISCONNECTED)
    {
        bool result = true;
        if (!m_onDisconnected.empty())
            result = m_onDisconnected();
        // The flags change whatever the handler answered; a closing slot passes neither
        // notification on.
        m_connected = false;
        m_connecting = false;
        return !m_stopping && result;
    }
    if (command == ORLUTIL::NOTIFY_CMD_CONNECTED)
    {
        bool result = true;
        if (!m_onConnected.empty())
            result = m_onConnected();
        m_connected = true;
        m_connecting = false;
        return !m_stopping && result;
    }
    return true;
}
}  // namespace NetNS
