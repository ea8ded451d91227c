#pragma once
// One gift sent in the channel as the windows see it; the channel manager
// attaches the sender before the event is raised.
#include <cstdint>

#include "ZVLChannelS2CProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CSendGiftWrapper : public CMessageWrapperT<ZVLChn::S2C::SendGiftResponse>, public CAttachedSender
{
public:
    explicit CSendGiftWrapper(const Info& info) : CMessageWrapperT(info) {}

    // The new gift numbering when the message carries it, else the old one.
    int GetGiftId() const;
    uint32_t GetQuantity() const { return m_info.has_quantity() ? m_info.quantity() : 0; }
    uint32_t GetFromUser() const { return m_info.has_fromuser() ? m_info.fromuser() : 0; }
    uint32_t GetToUser() const { return m_info.has_touser() ? m_info.touser() : 0; }
};
}  // namespace DataNS
