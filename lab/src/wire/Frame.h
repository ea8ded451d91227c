#pragma once
// The lab's own framing of the service connections: a 32-bit little-endian
// length of what follows, the command byte, then the message body. The lab
// never sends an extension byte.
#include <cstddef>
#include <cstdint>
#include <string>

namespace google
{
namespace protobuf
{
class MessageLite;
}
}  // namespace google

namespace Lab
{
namespace Wire
{
// Largest frame body (command byte included) the lab reads; a longer length
// prefix is treated as a broken peer.
constexpr std::size_t kMaxFrameLength = 1 << 20;

std::string EncodeRaw(std::uint8_t command, const std::string& body);
// Fields that are not set are left out; nothing is checked for completeness.
std::string Encode(std::uint8_t command, const google::protobuf::MessageLite& body);
std::uint32_t ReadLength(const unsigned char* header);
}  // namespace Wire
}  // namespace Lab
