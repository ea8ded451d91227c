/*
 * Wraps one login-history record. Auto-login, access token and timestamp are read as stored, with
 * their defaults when unset, while the user id reads 0 unless the record carries one.
 */
#pragma once
// One remembered login of the login history.
#include <cstdint>
#include <string>

#include "ClientConfigProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CLoginUserInfoWrapper : public CMessageWrapperT<CLIENT::Data::LoginHistory_LoginUserInfo>
{
public:
    explicit CLoginUserInfoWrapper(const Info& info) : CMessageWrapperT(info) {}

    bool GetAutoLogin() const { return m_info.autologin(); }
    std::string GetAccessToken() const { return m_info.accesstoken(); }
    int64_t GetTimestamp() const { return m_info.timestamp(); }
    int GetUserId() const { return m_info.has_userid() ? m_info.userid() : 0; }
};
}  // namespace DataNS
