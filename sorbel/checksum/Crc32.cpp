// CRC-32 of buffers. `unsigned long` is 64 bits here, so the register lives in a uint32_t: carrying
// the upper half through the shifts would corrupt the value from the first byte on.
#include <cstring>

#include "sorbel/Checksum.h"
#include "sorbel/checksum/Crc32Engine.h"
#include "sorbel/checksum/Crc32Tables.h"

namespace Sorbel
{
namespace Internal
{

namespace
{

inline uint32_t Load32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian host: byte 0 is the low byte
}

}  // namespace

uint32_t Crc32Slice16(uint32_t crc, const unsigned char* p, size_t n)
{
    const auto& t = kCrc32.t;
    uint32_t c = ~crc;
    while (n >= 16)
    {
        const uint32_t w0 = Load32(p) ^ c;
        const uint32_t w1 = Load32(p + 4);
        const uint32_t w2 = Load32(p + 8);
        const uint32_t w3 = Load32(p + 12);
        c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
            t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
            t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
            t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace Internal

unsigned long QMCRC32(const unsigned char* data, unsigned long len, unsigned long crc)
{
    if (data == nullptr || len == 0)
        return crc;
    return Internal::Crc32(static_cast<uint32_t>(crc), data, len);
}

}  // namespace Sorbel
