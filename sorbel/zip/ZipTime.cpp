/*
 * Converts between packed DOS date and time fields and FILETIME or Unix time, using the C
 * library's local-time rules.
 */
#include "sorbel/zip/ZipTime.h"

namespace Sorbel
{
namespace Zip
{

FILETIME DosToFileTime(std::uint16_t date, std::uint16_t time)
{
    std::tm tm{};
    // Date bits hold the year since 1980 in bits 9-15, the month in 5-8 and the day in 0-4;
    // tm_year counts from 1900, hence the + 80. Seconds are stored halved.
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = 2 * (time & 31);
    tm.tm_isdst = -1;  // let the zone rules decide, as the stamp was taken on a wall clock
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return 0;
    return UnixToFileTime(static_cast<std::int64_t>(t));
}

void UnixToDos(std::time_t t, std::uint16_t& date, std::uint16_t& time)
{
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80)
    {
        date = static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1);
        time = 0;
        return;
    }
    // Seven year bits reach only 127 years past 1980, so later years are held at 2107.
    if (tm.tm_year > 80 + 127)
        tm.tm_year = 80 + 127;
    date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace Zip
}  // namespace Sorbel
