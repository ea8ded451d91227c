#pragma once
// One public chat line as the windows see it.
#include <vector>

#include "ZVLChannelS2CProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CChatDataWrapper : public CMessageWrapperT<ZVLChn::S2C::RecvPublicChat>, public CAttachedSender
{
public:
    explicit CChatDataWrapper(const Info& info) : CMessageWrapperT(info) {}

    // The serialised chat list of the line (Message, not XrwMessage).
    void CopyMessageBytes(std::vector<char>& out) const;
    int GetUserId() const { return m_info.userid(); }
};
}  // namespace DataNS
