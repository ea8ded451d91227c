#pragma once
// Record folders arrive as wide strings (UTF-32 here); the file system takes
// UTF-8. The conversion is explicit so it never depends on the process locale.
#include <string>

namespace Dunmere
{
// False (and utf8 emptied) when the text holds something that is no Unicode
// scalar value (a surrogate or a value above U+10FFFF) or a zero character.
bool WideToUtf8(const std::wstring& wide, std::string& utf8);
}  // namespace Dunmere
