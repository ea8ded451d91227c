#include "src/logic/network/Packet.h"

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>

#include "src/GUI/src/log/Logger.h"

namespace NetNS
{
namespace
{
size_t HeaderSize(unsigned char extension) { return extension != 0 ? 6 : 5; }
}  // namespace

bool CPacket::Fits(const google::protobuf::MessageLite* body, unsigned char extension)
{
    const size_t bodySize = body != nullptr ? body->ByteSizeLong() : 0;
    return bodySize <= static_cast<size_t>(MAX_FRAME_LENGTH) + 4 - HeaderSize(extension);
}

bool CPacket::Serialize(std::vector<char>& out) const
{
    const size_t bodySize = m_body != nullptr ? m_body->ByteSizeLong() : 0;
    const size_t headerSize = HeaderSize(m_extension);
    // Checked before anything is allocated: the size of a large message is known
    // without serialising it.
    if (!Fits(m_body, m_extension))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Frame too long, not sent.command=%d,size=%zu,type=%s", m_command,
                  bodySize + headerSize, m_body->GetTypeName().c_str());
        out.clear();
        return false;
    }

    const size_t frameSize = bodySize + headerSize;
    out.resize(frameSize);
    // The length field counts what follows it; written byte by byte, so the frame
    // is little-endian whatever the host.
    const uint32_t length = static_cast<uint32_t>(frameSize - 4);
    out[0] = static_cast<char>(length & 0xFF);
    out[1] = static_cast<char>((length >> 8) & 0xFF);
    out[2] = static_cast<char>((length >> 16) & 0xFF);
    out[3] = static_cast<char>((length >> 24) & 0xFF);
    out[4] = static_cast<char>(m_command);
    if (m_extension != 0)
        out[5] = static_cast<char>(m_extension);

    if (bodySize > 0 && !m_body->SerializePartialToArray(out.data() + headerSize, static_cast<int>(bodySize)))
    {
        // Only when the message changed between sizing and writing: send nothing
        // rather than a frame with a torn body.
        LOG_WRITE(LOG_LEVEL_ERROR, "Serialize failed.command=%d,type=%s", m_command,
                  m_body->GetTypeName().c_str());
        out.clear();
        return false;
    }
    return true;
}
}  // namespace NetNS
