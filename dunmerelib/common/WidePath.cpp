#include "dunmerelib/common/WidePath.h"

namespace Dunmere
{
bool WideToUtf8(const std::wstring& wide, std::string& utf8)
{
    utf8.clear();
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t character : wide)
    {
        const unsigned long c = static_cast<unsigned long>(character);
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            return false;
        }
        if (c < 0x80)
        {
            out += static_cast<char>(c);
        }
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    utf8.swap(out);
    return true;
}
}  // namespace Dunmere
