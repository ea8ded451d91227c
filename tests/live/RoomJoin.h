#pragma once
// Puts the channel manager in a room without any connection: every call it
// makes to the rest of the program does nothing (no dialling, no requests),
// and the join result is handed to it as the channel processor would.
#include <memory>

#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "ZVLAuthS2CProtocol.pb.h"

namespace livetest
{
inline ManagerNS::ChannelManagerLinks QuietLinks()
{
    ManagerNS::ChannelManagerLinks l;
    // Stopped as the connection keeps it: cleared by a connect, set when the
    // session ends.
    auto stopped = std::make_shared<bool>(true);
    l.connectToHost = [stopped](const std::string&, unsigned short)
    {
        *stopped = false;
        return true;
    };
    l.joinChannel = [](int, const std::string&, const std::wstring&, const char*, int, const unsigned*) {};
    l.requestPermission = [](int, const std::string&, int, int) {};
    l.leaveChannel = [stopped](int code) { *stopped = *stopped || code == ManagerNS::CChannelManager::kLeaveCode; };
    l.stopConnection = [stopped](bool byUser) { *stopped = *stopped || byUser; };
    l.reconnectToHost = [] { return false; };
    l.stoppedByUser = [stopped] { return *stopped; };
    l.reqCreateRoom = [](const std::string&) {};
    l.reqGetChannels = [](int) {};
    l.getStreamingUrl = [](std::string&, std::string&) { return false; };
    l.getResolution = [](int* w, int* h)
    {
        *w = 640;
        *h = 480;
    };
    l.startStreaming = [] { return false; };
    l.stopStreaming = [](bool) {};
    l.hasStreamingRun = [] { return false; };
    l.updateStreamAddress = [] {};
    l.ownUserId = [] { return 100001; };
    l.pimselToken = [] { return std::string("ct"); };
    l.addGold = [](int) {};
    l.goldGain = [](int) { return 0; };
    l.logout = [] {};
    l.changeSinger = [](int) {};
    l.postToGui = [](std::function<void()>) {};
    return l;
}

// Joins channelId / subChannelId as a viewer would.
inline void JoinRoom(int channelId, int subChannelId)
{
    ManagerNS::CChannelManager* m = ManagerNS::CChannelManager::Instance();
    m->SetLinks(QuietLinks());
    ZVLAuth::S2C::ChannelsReply_ChannelInfo info;
    info.set_channelid(static_cast<unsigned>(channelId));
    info.set_type(0);
    info.set_tcpip("127.0.0.1");
    info.set_tcpport(1);
    info.set_subchannelid(static_cast<unsigned>(subChannelId));
    m->JoinChannel_0(std::make_shared<DataNS::CChannelInfoWrapper>(info));
    m->OnChannelConnected();
    ZVLChn::S2C::ChannelUserInfo self;
    self.set_userid(100001);
    self.set_name("self");
    m->OnJoinChannel_2(std::make_shared<DataNS::CUserInfoWrapper>(self), channelId, subChannelId, "udp", 1);
}
}  // namespace livetest
