#pragma once
// Addresses of the local web server's player page, which the broadcast page's
// web view loads to watch another broadcaster. The stream address travels as one
// query value, percent-encoded, so characters such as "&", "#" or quotes in it
// cannot add parameters or end the query.
#include <string>

#include "src/logic/main/WebServer.h"

namespace BroadcastNS
{
// http://127.0.0.1:<port>/videoplayer.html?action=play&url=<stream, encoded>;
// empty for a port of 0 or below.
std::string PlayPageUrl(int port, const std::string& streamUrl);
// http://127.0.0.1:<port>/videoplayer.html?action=stop; empty for a port of 0 or below.
std::string StopPageUrl(int port);
// The port the program's local web server bound, 0 while it is not running
// (then there is no player page to load).
int PlayerPagePort(const ManagerNS::CWebServer& server = ManagerNS::CWebServer::Instance());
}  // namespace BroadcastNS
