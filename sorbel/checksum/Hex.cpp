/*
 * Converts bytes to and from hex text: HexEncode writes two digits per byte from the lower- or
 * upper-case table, and HexDecode reads digit pairs of either case back into bytes.
 */
#include "sorbel/Checksum.h"

namespace Sorbel
{

namespace
{

const char kLower[] = "0123456789abcdef";
const char kUpper[] = "0123456789ABCDEF";

// Value of one hex digit, or -1.
int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

}  // namespace

std::string HexEncode(const char* data, int len, bool lower)
{
    std::string out;
    // Null data or a non-positive length gives an empty string, not an error.
    if (data == nullptr || len <= 0)
        return out;
    const char* alphabet = lower ? kLower : kUpper;
    out.resize(static_cast<size_t>(len) * 2);
    for (int i = 0; i < len; ++i)
    {
        // The cast to unsigned makes a byte such as 0xA7 index the table with 10 and 7, never with
        // a negative value.
        const auto b = static_cast<unsigned char>(data[i]);
        out[2 * i] = alphabet[b >> 4];
        out[2 * i + 1] = alphabet[b & 15];
    }
    return out;
}

bool HexDecode(const char* hex, int len, char* out)
{
    // A zero length succeeds without touching either pointer; otherwise out needs room for len / 2
    // bytes.
    if (len <= 0)
        return true;
    if (hex == nullptr || out == nullptr)
        return false;
    for (int i = 0; i < len; i += 2)
    {
        const int hi = HexValue(hex[i]);
        if (hi < 0)
            return false;
        out[i / 2] = static_cast<char>(hi << 4);
        if (i + 1 >= len)
            return false;  // odd length: the last character has no partner
        const int lo = HexValue(hex[i + 1]);
        if (lo < 0)
            return false;
        out[i / 2] = static_cast<char>((hi << 4) | lo);
    }
    return true;
}

}  // namespace Sorbel
