#include "dunmerelib/common/WidePath.h"

#include "sorbel/text/Utf8.h"

namespace Dunmere
{
bool WideToUtf8(const std::wstring& wide, std::string& utf8)
{
    utf8.clear();
    // A zero character would end the path early at the file system: refused too.
    if (wide.find(L'\0') != std::wstring::npos)
        return false;
    std::string out;
    out.reserve(wide.size());
    if (!Sorbel::Utf8::AppendStrict(wide.data(), wide.size(), out))
        return false;
    utf8.swap(out);
    return true;
}
}  // namespace Dunmere
