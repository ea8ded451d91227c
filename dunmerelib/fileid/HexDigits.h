#pragma once
// Hex digits as identifiers and their raw form use them. Header-only so that
// a test peer can read identifiers with the same digit rule without linking
// the library.
#include <cstddef>

namespace Dunmere
{
// The value of one hex digit in either case; -1 for anything else.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// Writes count bytes as 2 * count lower-case hex digits (no terminator).
inline void WriteLowerHex(const unsigned char* bytes, std::size_t count, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i)
    {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}
}  // namespace Dunmere
