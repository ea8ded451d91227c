#pragma once
// Room for a reply body announced by its Content-Length header, taken before
// the body arrives: large downloads then skip the copies of a growing buffer.
// The length comes from the peer, so it is only a hint and is capped. Internal
// to brannic.
#include <cstddef>

namespace ORLUTIL
{
namespace HttpTransfer
{
// The most a Content-Length header can make the client reserve at once.
const size_t kMaxBodyReserve = 64 * 1024 * 1024;

// libcurl's header callback of a GET: `response` is the std::string the body is
// appended to. A "Content-Length:" line (any case) reserves room for that many
// bytes (at most kMaxBodyReserve) after what the string holds; every other line
// is passed over. The header lines themselves are not kept.
size_t ReserveForBody(char* line, size_t size, size_t count, void* response);
}  // namespace HttpTransfer
}  // namespace ORLUTIL
