#pragma once
// Time stamps of zip entries: DOS date and time fields (local time), Unix times of the "UT" extra
// field, and FILETIME (100 ns units since 1601, UTC).
#include <cstdint>
#include <ctime>

#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{
namespace Zip
{

constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;

inline FILETIME UnixToFileTime(std::int64_t t)
{
    return static_cast<FILETIME>((t + kUnixEpochInFileTimeSeconds) * 10000000LL);
}

inline std::int64_t FileTimeToUnix(FILETIME ft)
{
    return static_cast<std::int64_t>(ft / 10000000ULL) - kUnixEpochInFileTimeSeconds;
}

// DOS fields taken as local time, as UTC FILETIME.
FILETIME DosToFileTime(std::uint16_t date, std::uint16_t time);
// Local-time DOS fields of a Unix time (1980-01-01 00:00 for anything earlier).
void UnixToDos(std::time_t t, std::uint16_t& date, std::uint16_t& time);

}  // namespace Zip
}  // namespace Sorbel
