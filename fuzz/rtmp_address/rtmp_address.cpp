// The streaming engine's split of the publishing address (server up to its
// last "/", and the stream name with its query) into the address to dial, the
// RTMP application and the play path. An address it takes is an rtmp:// one
// with a host; its parts reassemble into the address given (the server loses
// only trailing slashes); and the stream name, which carries the key, stays
// out of the address that is dialled.
//
// Input: the server, a newline, then the stream name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/merrow/engine/RtmpAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    merrow::StreamTarget target;
    target.server = input.substr(0, newline);
    target.token = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    merrow::RtmpAddress address;
    address.url = address.app = address.playPath = "untouched";
    if (!merrow::SplitRtmpAddress(target, &address))
    {
        if (address.url != "untouched" || address.app != "untouched" || address.playPath != "untouched")
            std::abort();
        return 0;
    }
    const std::string scheme = "rtmp://";
    const std::string& url = address.url;
    if (target.server.compare(0, scheme.size(), scheme) != 0 || url.compare(0, scheme.size(), scheme) != 0)
        std::abort();
    // rtmp://host[:port]/app: a host, then the application after the first slash.
    const size_t slash = url.find('/', scheme.size());
    if (slash == std::string::npos || slash == scheme.size() || url.substr(slash + 1) != address.app)
        std::abort();
    if (address.app.empty() || address.app.back() == '/' || address.playPath != target.token ||
        address.playPath.empty())
        std::abort();
    // The server is the dialled address and trailing slashes.
    if (target.server.compare(0, url.size(), url) != 0 ||
        target.server.find_first_not_of('/', url.size()) != std::string::npos)
        std::abort();
    // Reassembled, the parts give the publishing address.
    const std::string whole = url + "/" + address.playPath;
    const size_t end = target.server.find_last_not_of('/');
    if (whole != target.server.substr(0, end + 1) + "/" + target.token)
        std::abort();
    return 0;
}
