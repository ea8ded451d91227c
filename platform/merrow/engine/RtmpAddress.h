#pragma once
// The publishing address as the program hands it over (server and stream
// name), split into what the RTMP connection needs.
#include <string>

namespace merrow
{
struct StreamTarget
{
    std::string server;  // up to and including the last "/"
    std::string token;   // stream name, maybe with "?arguments"
};

// The RTMP application, the play path and the address to dial, from the
// publishing address; false when the address is not rtmp://host[:port]/app/.
struct RtmpAddress
{
    std::string url;       // rtmp://host:port/app (no stream name: it carries the key)
    std::string app;       // "live"
    std::string playPath;  // "name?arguments"
};
bool SplitRtmpAddress(const StreamTarget& target, RtmpAddress* out);
}  // namespace merrow
