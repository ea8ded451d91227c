/*
 * Turns a null-terminated wide path into UTF-8 with the strict codec; out is cleared first, so
 * earlier text never stays.
 */
#include "sorbel/internal/PathText.h"

#include <cwchar>

#include "sorbel/text/Utf8.h"

namespace Sorbel
{
namespace Internal
{

bool WideToUtf8(const wchar_t* text, std::string& out)
{
    out.clear();
    if (text == nullptr)
        return false;
    return Utf8::AppendStrict(text, std::wcslen(text), out);
}

}  // namespace Internal
}  // namespace Sorbel
