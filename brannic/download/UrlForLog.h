#pragma once
// A URL as it may appear in a log line: query and fragment removed, since query
// strings carry session keys, and so is any user:password part.
#include <string>

namespace ORLUTIL
{
inline std::string UrlForLog(const std::string& url)
{
    std::string shown = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = shown.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hostEnd = shown.find('/', hostStart);
    const size_t at = shown.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart && (hostEnd == std::string::npos || at < hostEnd))
        shown.erase(hostStart, at + 1 - hostStart);
    return shown;
}
}  // namespace ORLUTIL
