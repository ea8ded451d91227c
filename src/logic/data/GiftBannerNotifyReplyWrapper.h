#pragma once
// One gift banner (a large gift somewhere on the service) as the windows see it.
#include <cstdint>
#include <string>

#include "ZVLChannelS2CProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CGiftBannerNotifyReplyWrapper : public CMessageWrapperT<ZVLChn::S2C::GiftBannerNotifyReply>
{
public:
    explicit CGiftBannerNotifyReplyWrapper(const Info& info) : CMessageWrapperT(info) {}

    // -1 when the banner carries no level.
    int GetLevel() const { return m_info.has_level() ? m_info.level() : -1; }
    // The required fields read as they are (their defaults when a sender left
    // them out).
    int GetGiftId() const { return m_info.giftid(); }
    int GetAmount() const { return m_info.amount(); }
    uint32_t GetChannelId() const { return m_info.channelid(); }
    int GetSubChannelId() const { return m_info.subchannelid(); }
    std::wstring GetFromName() const;
    std::wstring GetToName() const;
    std::string GetFromIcon() const { return m_info.has_fromicon() ? m_info.fromicon() : std::string(); }
};
}  // namespace DataNS
