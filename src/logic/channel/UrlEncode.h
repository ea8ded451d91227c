#pragma once
// Percent-encoding of query values: ASCII letters, digits and "-", ".", "_",
// "~" stay; every other byte becomes "%" and two upper-case hexadecimal digits.
// The classes are decided here, byte by byte, whatever the process locale.
#include <string>

namespace ManagerNS
{
std::string UrlEncode(const std::string& bytes);
}  // namespace ManagerNS
