#pragma once
// Control API routes of the channel server and its audience.
namespace httplib
{
class Server;
}

namespace Lab
{
class ChannelService;
void AddChannelControlRoutes(httplib::Server& control, ChannelService& channels);
}  // namespace Lab
