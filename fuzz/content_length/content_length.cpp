// The HTTP client's Content-Length handling: each header line of a GET's reply
// goes to the header callback, which may reserve room in the body buffer for the
// length a "Content-Length:" line announces. The length is the peer's word, so
// the callback must consume every line, never change the body's bytes, never
// shrink the buffer, reserve nothing for other lines, and never let a line
// claim more than the cap beyond what the buffer holds.
//
// Input: one byte giving how much the body already holds (the caller's string is
// appended to, not cleared), then the header line as libcurl hands it over.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "brannic/http/BodyReserve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string body(static_cast<size_t>(data[0]) * 97, 'b');
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string bodyBefore = body;
    const size_t capacityBefore = body.capacity();

    const size_t taken = ORLUTIL::HttpTransfer::ReserveForBody(&line[0], 1, line.size(), &body);

    if (taken != line.size() || body != bodyBefore || body.capacity() < capacityBefore)
        std::abort();
    const bool named = line.size() > 15 && ::strncasecmp(line.c_str(), "content-length:", 15) == 0;
    if (!named && body.capacity() != capacityBefore)
        std::abort();
    // The string may round a reservation up, to twice what it had at most.
    const size_t most = std::max(body.size() + ORLUTIL::HttpTransfer::kMaxBodyReserve, 2 * capacityBefore);
    if (body.capacity() > most)
        std::abort();
    // A plain decimal length within the cap gets its room.
    size_t digits = 15;
    while (digits < line.size() && (line[digits] == ' ' || line[digits] == '\t')) ++digits;
    const size_t first = digits;
    unsigned long long announced = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits - first < 9)
        announced = announced * 10 + static_cast<unsigned>(line[digits++] - '0');
    const bool plain = named && digits > first && (digits == line.size() || line[digits] == '\r');
    if (plain && body.capacity() < body.size() + std::min<unsigned long long>(
                                                     announced, ORLUTIL::HttpTransfer::kMaxBodyReserve))
        std::abort();
    return 0;
}
