/*
 * Converts between UTF-8 bytes and wide text holding one scalar value per wchar_t, with DecodeOne
 * as the single reader of every multibyte sequence. Decode and IsValid both walk the bytes, take
 * ASCII directly and hand anything else to DecodeOne. Encode sizes its output with EncodedLength
 * first. Width and Encode both treat non-scalar values as U+FFFD, so the computed size and the
 * bytes written agree.
 */
#include "brannic/string/Utf8Codec.h"

#include <cstdint>

namespace ORLUTIL
{
namespace Utf8
{
namespace
{
constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Reads one character at p (p < end). Returns the bytes used (at least 1) and
// sets `out`, U+FFFD for an ill-formed sequence.
size_t DecodeOne(const unsigned char* p, const unsigned char* end, uint32_t& out)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
    {
        out = b0;
        return 1;
    }
    size_t need;
    uint32_t c;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong two-byte forms. They fall to
    // the final else, along with F5..FF and stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        need = 1;
        c = b0 & 0x1F;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    }
    else
    {
        out = kReplacement;
        return 1;
    }
    size_t used = 1;
    // Example: E2 82 AC gives c = 0x2, then 0x82, then 0x20AC, with 3 bytes used.
    for (size_t i = 0; i < need; ++i)
    {
        // A sequence cut off by the end of input yields one U+FFFD covering every byte read so
        // far, so E2 82 at the end is consumed as a pair.
        if (p + used >= end)
        {
            out = kReplacement;
            return used;
        }
        const unsigned char b = p[used];
        // Only the second byte has a tightened range; later continuation bytes always take
        // 0x80..0xBF.
        const unsigned char min = i == 0 ? lo : 0x80;
        const unsigned char max = i == 0 ? hi : 0xBF;
        // The bad byte is not consumed, so it is read again as the start of the next character: E0
        // 80 gives two U+FFFD.
        if (b < min || b > max)
        {
            out = kReplacement;
            return used;
        }
        c = (c << 6) | (b & 0x3F);
        ++used;
    }
    out = c;
    return used;
}

size_t Width(uint32_t c)
{
    if (!IsScalar(c))
        return 3;  // U+FFFD
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}
}  // namespace

std::wstring Decode(const char* data, size_t length)
{
    std::wstring out;
    if (data == nullptr || length == 0)
        return out;
    // Each character takes at least one byte, so the byte count bounds the output length.
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + length;
    while (p < end)
    {
        if (*p < 0x80)
        {
            out.push_back(static_cast<wchar_t>(*p++));
            continue;
        }
        uint32_t c;
        p += DecodeOne(p, end, c);
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

size_t EncodedLength(const wchar_t* data, size_t length)
{
    size_t n = 0;
    for (size_t i = 0; i < length; ++i)
        n += Width(static_cast<uint32_t>(data[i]));
    return n;
}

std::string Encode(const wchar_t* data, size_t length)
{
    std::string out;
    if (data == nullptr || length == 0)
        return out;
    // EncodedLength uses the same widths as the branches below, so the reserve is exact.
    out.reserve(EncodedLength(data, length));
    for (size_t i = 0; i < length; ++i)
    {
        uint32_t c = static_cast<uint32_t>(data[i]);
        if (!IsScalar(c))
            c = kReplacement;
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (c < 0x800)
        {
            // Example: U+00E9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool IsValid(const char* data, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + length;
    while (p < end)
    {
        if (*p < 0x80)
        {
            ++p;
            continue;
        }
        uint32_t c;
        const size_t used = DecodeOne(p, end, c);
        // A replacement counts as an error unless the input literally held the three-byte encoding
        // of U+FFFD. The p[1] and p[2] reads happen only once used is known to be 3.
        if (c == kReplacement && !(used == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD))
            return false;
        p += used;
    }
    return true;
}
}  // namespace Utf8
}  // namespace ORLUTIL
