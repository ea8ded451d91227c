#pragma once
// The one UTF-8 <-> UTF-32 codec of the three libraries. Header-only and
// inline on purpose: sorbel, brannic and dunmerelib all include it, and none of
// them may have to link another for it. Never throws.
//
// Two ways to meet text that is not Unicode:
// - lenient (Decode, Encode): input that cannot be read becomes U+FFFD (one per
//   maximal ill-formed subsequence), wide values that are not scalar values are
//   written as U+FFFD;
// - strict (AppendStrict): a wide value that is not a scalar value is refused,
//   for paths, where a replaced character would name another file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Sorbel
{
namespace Utf8
{
namespace Detail
{
constexpr char32_t kReplacement = 0xFFFD;

// Reads one character at p (p < end). Returns the bytes used (at least 1) and
// sets `out`, U+FFFD for an ill-formed sequence.
inline size_t DecodeOne(const unsigned char* p, const unsigned char* end, uint32_t& out)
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
    for (size_t i = 0; i < need; ++i)
    {
        if (p + used >= end)
        {
            out = kReplacement;
            return used;
        }
        const unsigned char b = p[used];
        const unsigned char min = i == 0 ? lo : 0x80;
        const unsigned char max = i == 0 ? hi : 0xBF;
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

// Writes a scalar value (the caller has checked it is one).
inline void AppendScalar(uint32_t c, std::string& out)
{
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800)
    {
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
}  // namespace Detail

inline bool IsScalar(uint32_t c)
{
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

inline std::wstring Decode(const char* data, size_t length)
{
    std::wstring out;
    if (data == nullptr || length == 0)
        return out;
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
        p += Detail::DecodeOne(p, end, c);
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// Bytes that Encode would produce, without producing them.
inline size_t EncodedLength(const wchar_t* data, size_t length)
{
    size_t n = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const uint32_t c = static_cast<uint32_t>(data[i]);
        if (!IsScalar(c))
            n += 3;  // U+FFFD
        else
            n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return n;
}

inline std::string Encode(const wchar_t* data, size_t length)
{
    std::string out;
    if (data == nullptr || length == 0)
        return out;
    out.reserve(EncodedLength(data, length));
    for (size_t i = 0; i < length; ++i)
    {
        const uint32_t c = static_cast<uint32_t>(data[i]);
        Detail::AppendScalar(IsScalar(c) ? c : Detail::kReplacement, out);
    }
    return out;
}

// Appends the text to `out`; false at the first value that is not a Unicode
// scalar value (what was appended before it stays).
inline bool AppendStrict(const wchar_t* data, size_t length, std::string& out)
{
    for (size_t i = 0; i < length; ++i)
    {
        const uint32_t c = static_cast<uint32_t>(data[i]);
        if (!IsScalar(c))
            return false;
        Detail::AppendScalar(c, out);
    }
    return true;
}

// True when the bytes are well-formed UTF-8 (an encoded U+FFFD counts as valid).
inline bool IsValid(const char* data, size_t length)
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
        const size_t used = Detail::DecodeOne(p, end, c);
        if (c == Detail::kReplacement && !(used == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD))
            return false;
        p += used;
    }
    return true;
}
}  // namespace Utf8
}  // namespace Sorbel
