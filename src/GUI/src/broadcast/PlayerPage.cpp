#include "src/GUI/src/broadcast/PlayerPage.h"

#include "src/logic/channel/UrlEncode.h"
#include "src/logic/main/WebServer.h"

namespace BroadcastNS
{
namespace
{
std::string PageBase(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/videoplayer.html"; }
}  // namespace

std::string PlayPageUrl(int port, const std::string& streamUrl)
{
    return PageBase(port) + "?action=play&url=" + ManagerNS::UrlEncode(streamUrl);
}

std::string StopPageUrl(int port) { return PageBase(port) + "?action=stop"; }

int PlayerPagePort()
{
    const int bound = ManagerNS::CWebServer::Instance().Port();
    return bound > 0 ? bound : ManagerNS::CWebServer::kDefaultPort;
}
}  // namespace BroadcastNS
