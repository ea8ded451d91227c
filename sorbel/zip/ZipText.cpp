#include "sorbel/zip/ZipText.h"

#include <cstdint>
#include <vector>

#include "sorbel/text/Utf8.h"

namespace Sorbel
{
namespace Zip
{

namespace
{

// Code page 437, bytes 0x80 to 0xFF.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

}  // namespace

bool Utf8ToWide(const unsigned char* s, std::size_t n, std::wstring& out)
{
    out.clear();
    const char* bytes = reinterpret_cast<const char*>(s);
    if (!Sorbel::Utf8::IsValid(bytes, n))
        return false;
    out = Sorbel::Utf8::Decode(bytes, n);
    return true;
}

bool WideToUtf8(const wchar_t* s, std::size_t n, std::string& out)
{
    out.clear();
    return s != nullptr && Sorbel::Utf8::AppendStrict(s, n, out);
}

std::wstring DecodeName(const unsigned char* s, std::size_t n, bool utf8Flag)
{
    std::wstring out;
    // Names without the flag were written in the writer's code page; tools on this system write UTF-8
    // without setting it, so valid UTF-8 is taken as such and only the rest as CP437.
    if (Utf8ToWide(s, n, out))
        return out;
    (void)utf8Flag;
    out.clear();
    for (std::size_t i = 0; i < n; i++)
        out.push_back(s[i] < 0x80 ? static_cast<wchar_t>(s[i])
                                  : static_cast<wchar_t>(kCp437High[s[i] - 0x80]));
    return out;
}

std::wstring CleanName(const std::wstring& stored)
{
    // Callers take the reported name as a C string, which ends at the first 0:
    // the name is cleaned as they will read it, or "a/..<0>x" would be
    // reported as "a/..".
    const std::wstring name = stored.substr(0, stored.find(L'\0'));
    std::vector<std::wstring> parts;
    std::wstring cur;
    bool first = true;
    auto endPart = [&]()
    {
        std::wstring part = cur;
        cur.clear();
        // A drive prefix ("C:" or "C:name") only means something at the start.
        if (first && part.size() >= 2 && part[1] == L':')
            part.erase(0, 2);
        first = false;
        if (part.empty() || part == L"." || part == L"..")
            return;
        parts.push_back(part);
    };
    for (wchar_t c : name)
    {
        if (IsSeparator(c))
            endPart();
        else
            cur.push_back(c);
    }
    endPart();
    std::wstring out;
    for (std::size_t i = 0; i < parts.size(); i++)
    {
        if (i != 0)
            out.push_back(L'/');
        out += parts[i];
    }
    if (!out.empty() && !name.empty() && IsSeparator(name.back()))
        out.push_back(L'/');
    return out;
}

}  // namespace Zip
}  // namespace Sorbel
