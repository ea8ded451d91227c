/*
 * Zip record signatures, fixed record sizes, general-purpose flag bits and little-endian field
 * helpers. The helpers build values by shifts, so they work on any host byte order and at any
 * alignment.
 */
#pragma once
// Little-endian fields and record signatures of the zip format.
#include <cstdint>

namespace Sorbel
{
namespace Zip
{

constexpr std::uint32_t kSigLocal = 0x04034B50;
constexpr std::uint32_t kSigCentral = 0x02014B50;
constexpr std::uint32_t kSigEnd = 0x06054B50;
constexpr std::uint32_t kSigDescriptor = 0x08074B50;
constexpr unsigned kLocalHeaderSize = 30;
constexpr unsigned kCentralHeaderSize = 46;
constexpr unsigned kEndRecordSize = 22;
constexpr unsigned kEncryptionHeaderSize = 12;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

inline std::uint16_t Get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t Get32(const unsigned char* p)
{
    // Each byte is widened to 32 bits before shifting, so p[3] << 24 never shifts into the sign of
    // an int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline unsigned char* Put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    // Returns the pointer past the written bytes, so writes chain: Put32(Put16(p, a), b) fills six
    // bytes.
    return p + 2;
}

inline unsigned char* Put32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
    return p + 4;
}

}  // namespace Zip
}  // namespace Sorbel
