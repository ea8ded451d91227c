#pragma once
// One entry of the channel's banned-user list; readers use the record's fields.
#include "ZVLChannelS2CProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CBannedUserWrapper : public CMessageWrapperT<ZVLChn::S2C::BannedUserList_BannedUser>
{
public:
    explicit CBannedUserWrapper(const Info& info) : CMessageWrapperT(info) {}
};
}  // namespace DataNS
