/*
 * Reserves room in the body string for the length that a Content-Length header announces, from
 * libcurl's header callback. Every header line is reported as consumed, so no line ever stops the
 * transfer.
 */
#include "brannic/http/BodyReserve.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

namespace ORLUTIL
{
namespace HttpTransfer
{
size_t ReserveForBody(char* line, size_t size, size_t count, void* response)
{
    const size_t bytes = size * count;
    static const char kName[] = "content-length:";
    const size_t nameLength = sizeof kName - 1;
    if (bytes <= nameLength || strncasecmp(line, kName, nameLength) != 0)
        return bytes;
    // strtoull skips the space after the colon and stops at "\r\n". For example, "Content-Length:
    // 1000" gives 1000, and no digits gives 0. A claim of 200 MB is cut to kMaxBodyReserve.
    const unsigned long long announced =
        std::strtoull(std::string(line + nameLength, bytes - nameLength).c_str(), nullptr, 10);
    auto* body = static_cast<std::string*>(response);
    const size_t wanted =
        body->size() + static_cast<size_t>(std::min<unsigned long long>(announced, kMaxBodyReserve));
    try
    {
        if (wanted > body->capacity())
            body->reserve(wanted);
    }
    catch (const std::exception&)
    {
        // Only a hint: the body still arrives, growing the buffer as it comes.
    }
    return bytes;
}
}  // namespace HttpTransfer
}  // namespace ORLUTIL
