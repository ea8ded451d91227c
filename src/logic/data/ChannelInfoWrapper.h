#pragma once
// One channel of a channel list as the windows see it: a copy of the server's
// record with the channel and sub-channel ids fixed when it is built.
#include <string>

#include "ZVLAuthS2CProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CChannelInfoWrapper : public CMessageWrapperT<ZVLAuth::S2C::ChannelsReply_ChannelInfo>
{
public:
    explicit CChannelInfoWrapper(const Info& info);

    std::string GetTitle() const;
    unsigned GetCCU() const;
    std::string GetCoverUrl() const;
    std::string GetTcpIP() const;
    unsigned GetTcpPort() const;
    int GetChannelId() const { return m_channelId; }
    int GetSubChannelId() const { return m_subChannelId; }

    // The cover as a network picture: resource type 4 with the cover URL and
    // "_300" for a channel of the streaming room service, else type 3 with the
    // cover path of the channel's numbered picture. False when there is none.
    bool GetCoverPicture(int& resourceType, std::string& id) const;

    // The address of the channel's live stream from its room data ("kestova_url");
    // empty when the data is absent, not JSON or without that text.
    std::string GetLiveUrl() const;

private:
    std::string __BuildCoverPath() const;

    int m_channelId;
    int m_subChannelId;
};
}  // namespace DataNS
