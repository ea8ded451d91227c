/*
 * Formats the current local time of day as "HH:MM" text for display.
 */
#include "src/app/helper/TimeHelper.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "src/GUI/src/log/Logger.h"

namespace UTILITY
{
std::wstring GetNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills the caller's struct, so no shared buffer is involved.
    if (localtime_r(&now, &local) == nullptr)
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "Time convert Error ,Error Code:%d", errno);
        return std::wstring();
    }
    // Sixteen characters hold "HH:MM" and the terminator.
    wchar_t text[16];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}
}  // namespace UTILITY
