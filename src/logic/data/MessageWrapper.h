#pragma once
// What every data wrapper shares: its own copy of one wire message, readable by
// the windows and managers that need a field no getter covers; and, for the
// wrappers of things a user did in the channel, the sender that the channel
// manager attaches once it has found the user among the online users.
#include <utility>

#include "src/logic/data/DataWrapperFwd.h"

namespace DataNS
{
template <class Msg>
class CMessageWrapperT
{
public:
    typedef Msg Info;

    const Msg& GetInfo() const { return m_info; }

protected:
    CMessageWrapperT() = default;
    explicit CMessageWrapperT(const Msg& info) : m_info(info) {}

    Msg m_info;
};

class CAttachedSender
{
public:
    // Empty until the channel manager attaches the sender.
    UserInfoWrapperPtr_t GetSender() const { return m_sender; }
    void SetSender(UserInfoWrapperPtr_t sender) { m_sender = std::move(sender); }

private:
    UserInfoWrapperPtr_t m_sender;
};
}  // namespace DataNS
