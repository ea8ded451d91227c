#pragma once
// The outgoing frame: a 32-bit little-endian length of the bytes that follow,
// the command byte, the extension byte when it is not 0, then the serialised
// message. Every request fills one on its stack and hands the bytes to its
// connection.
#include <vector>

namespace google
{
namespace protobuf
{
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace NetNS
{
enum : int
{
    // Longest length field a peer accepts; it drops the connection for more.
    MAX_FRAME_LENGTH = 1000000,
};

class CPacket
{
public:
    CPacket() = default;
    CPacket(unsigned char command, const google::protobuf::MessageLite* body, unsigned char extension = 0)
        : m_command(command), m_extension(extension), m_body(body)
    {
    }

    // Writes the whole frame into `out`, sized once to the frame's length. A frame
    // whose length field would pass MAX_FRAME_LENGTH is refused with an ERROR
    // line: `out` is left empty (which the connections do not send) and the
    // result is false. A null body writes the header alone.
    bool Serialize(std::vector<char>& out) const;
    // True when a frame of this body stays within MAX_FRAME_LENGTH.
    static bool Fits(const google::protobuf::MessageLite* body, unsigned char extension = 0);

    unsigned char m_command = 0;
    unsigned char m_extension = 0;                          // 0: no extension byte
    const google::protobuf::MessageLite* m_body = nullptr;  // not owned
};
}  // namespace NetNS
