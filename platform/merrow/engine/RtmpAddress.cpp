#include "platform/merrow/engine/RtmpAddress.h"

namespace merrow
{
bool SplitRtmpAddress(const StreamTarget& target, RtmpAddress* out)
{
    const std::string& server = target.server;
    const std::string scheme = "rtmp://";
    if (server.compare(0, scheme.size(), scheme) != 0 || target.token.empty())
        return false;
    const size_t pathStart = server.find('/', scheme.size());
    if (pathStart == std::string::npos || pathStart == scheme.size())
        return false;
    std::string app = server.substr(pathStart + 1);
    while (!app.empty() && app.back() == '/')
        app.pop_back();
    if (app.empty())
        return false;
    out->app = app;
    out->playPath = target.token;
    out->url = server.substr(0, pathStart) + "/" + app;
    return true;
}
}  // namespace merrow
