/*
 * Builds outgoing frames and decodes the length prefix of incoming ones; encoding writes the
 * prefix, the command byte and the body, in that order.
 */
#include "wire/Frame.h"

#include <google/protobuf/message_lite.h>

namespace Lab
{
namespace Wire
{
std::string EncodeRaw(std::uint8_t command, const std::string& body)
{
    // The length counts the command byte too. Example: a 3-byte body gives length 4, prefix bytes
    // 04 00 00 00, and an 8-byte frame.
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 1);
    std::string frame;
    frame.reserve(body.size() + 5);
    for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xFF);
    frame += static_cast<char>(command);
    frame += body;
    return frame;
}

std::string Encode(std::uint8_t command, const google::protobuf::MessageLite& body)
{
    std::string bytes;
    body.SerializePartialToString(&bytes);
    return EncodeRaw(command, bytes);
}

std::uint32_t ReadLength(const unsigned char* header)
{
    return static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
           static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
}
}  // namespace Wire
}  // namespace Lab
