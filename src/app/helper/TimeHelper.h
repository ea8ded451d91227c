#pragma once
// Times of day as the windows print them.
#include <string>

namespace UTILITY
{
// The local time of day as "HH:MM" (hours 00 to 23); empty, with a DEBUG line,
// when the C runtime cannot convert the current time to local time.
std::wstring GetNow();
}  // namespace UTILITY
