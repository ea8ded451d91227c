#include "src/GUI/src/broadcast/PlayerPage.h"

#include "src/logic/channel/UrlEncode.h"

namespace BroadcastNS
{
namespace
{
std::string PageBase(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/videoplayer.html"; }
}  // namespace

std::string PlayPageUrl(int port, const std::string& streamUrl)
{
    if (port <= 0)
        return std::string();
    return PageBase(port) + "?action=play&url=" + ManagerNS::UrlEncode(streamUrl);
}

std::string StopPageUrl(int port) { return port > 0 ? PageBase(port) + "?action=stop" : std::string(); }

int PlayerPagePort(const ManagerNS::CWebServer& server)
{
    // Only a port the program bound itself: whatever else listens on the fixed
    // port must not be handed the watched stream's address.
    const int bound = server.Port();
    return bound > 0 ? bound : 0;
}
}  // namespace BroadcastNS
