#pragma once
// Addresses of the local web server's player page, which the broadcast page's
// web view loads to watch another broadcaster. The stream address travels as one
// query value, percent-encoded, so characters such as "&", "#" or quotes in it
// cannot add parameters or end the query.
#include <string>

namespace BroadcastNS
{
// http://127.0.0.1:<port>/videoplayer.html?action=play&url=<stream, encoded>
std::string PlayPageUrl(int port, const std::string& streamUrl);
// http://127.0.0.1:<port>/videoplayer.html?action=stop
std::string StopPageUrl(int port);
// The port of the program's local web server (its fixed port until it runs).
int PlayerPagePort();
}  // namespace BroadcastNS
