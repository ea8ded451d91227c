#pragma once
// The own user's balance. The own-user session changes it in place (GUI thread)
// while windows may hold it.
#include <cstdint>

#include "ZVLAuthS2CProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CUserCurrencyWrapper : public CMessageWrapperT<ZVLAuth::S2C::UserCurrencyReply>
{
public:
    explicit CUserCurrencyWrapper(const Info& info) : CMessageWrapperT(info) {}

    uint64_t GetGold() const { return m_info.has_gold() ? m_info.gold() : 0; }
    // The value widened with its sign, as the balance replies of the service
    // carry it.
    void SetGold(int64_t value) { m_info.set_gold(static_cast<uint64_t>(value)); }
};
}  // namespace DataNS
