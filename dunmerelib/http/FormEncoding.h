#pragma once
// The store's descriptive form (application/x-www-form-urlencoded).
#include <string>

#include "dunmerelib/Types.h"

namespace Dunmere
{
// Percent-encoding: ASCII letters, digits, '-', '.', '_' and '~' stay, every
// other byte becomes '%' and two upper-case hex digits. Every value goes
// through it, so a token holding '&' or '=' cannot split the form.
std::string UrlEncode(const std::string& value);

// "sender=..&token=..&filename=..&app=..&from=..&type=..&os=..&version=..&model=..".
std::string DescriptiveForm(const UserInfo& user, const std::string& fileName, const FileInfo& info);
}  // namespace Dunmere
