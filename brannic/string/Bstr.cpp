/*
 * Allocates length-prefixed wide strings with malloc. Each block holds a 32-bit byte count padded
 * to the wide character's size, then the text, then one terminating NUL unit. Callers only see the
 * pointer to the text. The length and free functions step back by the prefix to reach the block's
 * start, so any BSTR passed to them must come from SysAllocStringLen.
 */
#include "brannic/string/Bstr.h"

#include <cstdlib>
#include <cstring>

namespace ORLUTIL
{
namespace Bstr
{
namespace
{
// The prefix keeps the byte length and pads to wchar_t alignment.
constexpr size_t kPrefix = sizeof(wchar_t) > sizeof(uint32_t) ? sizeof(wchar_t) : sizeof(uint32_t);

uint32_t* PrefixOf(BSTR bstr) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefix); }
}  // namespace

BSTR SysAllocStringLen(const wchar_t* text, unsigned int length)
{
    const uint64_t bytes = static_cast<uint64_t>(length) * sizeof(wchar_t);
    // Rejects lengths whose byte count, plus prefix and terminator, would not fit the 32-bit
    // prefix.
    if (bytes > UINT32_MAX - kPrefix - sizeof(wchar_t))
        return nullptr;
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(wchar_t)));
    if (block == nullptr)
        return nullptr;
    *reinterpret_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
    BSTR out = reinterpret_cast<BSTR>(block + kPrefix);
    if (text != nullptr)
        std::memcpy(out, text, bytes);
    else
        std::memset(out, 0, bytes);
    out[length] = L'\0';
    return out;
}

unsigned int SysStringLen(BSTR bstr) { return bstr ? *PrefixOf(bstr) / sizeof(wchar_t) : 0; }

void SysFreeString(BSTR bstr)
{
    if (bstr != nullptr)
        std::free(PrefixOf(bstr));
}
}  // namespace Bstr
}  // namespace ORLUTIL
