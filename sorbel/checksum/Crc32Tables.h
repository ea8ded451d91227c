#pragma once
// Slicing tables of the reflected CRC-32 polynomial 0xEDB88320, built at compile time.
// Row 0 is the classic byte table; row k advances a byte that sits k positions further back.
#include <cstdint>

namespace Sorbel
{
namespace Internal
{

struct Crc32Tables
{
    uint32_t t[16][256];
};

constexpr Crc32Tables MakeCrc32Tables()
{
    Crc32Tables r{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        r.t[0][i] = c;
    }
    for (int s = 1; s < 16; ++s)
        for (uint32_t i = 0; i < 256; ++i) r.t[s][i] = (r.t[s - 1][i] >> 8) ^ r.t[0][r.t[s - 1][i] & 0xFFu];
    return r;
}

inline constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

}  // namespace Internal
}  // namespace Sorbel
