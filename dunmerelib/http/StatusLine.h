#pragma once
// The header lines of a download reply, as libcurl hands them over one by one:
// which of them starts a new response (the first, or the target of a
// redirect) and what its status means for the body that follows.
#include <cstddef>

namespace Dunmere
{
enum class StatusLine
{
    Header,   // an ordinary header line (or a status line with no status)
    File,     // "HTTP/... 200": the body is the file
    Step,     // 1xx or 3xx: an interim reply or a redirect on the way to the file
    Failure,  // any other status, or one that is not three digits at most
};

StatusLine ReadStatusLine(const char* line, std::size_t length);
}  // namespace Dunmere
