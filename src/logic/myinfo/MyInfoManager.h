#pragma once
// What the program knows of the signed-in broadcaster: the login reply of the
// authentication server, the session key in its percent-encoded form for the
// web queries, the balance of the last currency reply, the users the
// broadcaster follows, and "user.setting" (stream title and cover photo of
// this system user). One process-wide object; GUI thread only.
#include <set>
#include <string>

#include "ClientConfigProtocol.pb.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "src/app/network/SingletonSupport.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace ManagerNS
{
class CMyInfoManager : public CSingletonSupportT<CMyInfoManager>
{
    friend class CSingletonSupportT<CMyInfoManager>;

public:
    // Reads the own settings file once, on the "ipc" worker, and hands it to
    // the GUI thread: a sign-in never waits for the disk. A title or cover set
    // before it arrives stays over what the file held.
    void Init();
    void OnLogin(const ZVLAuth::S2C::TolvaneLoginReply& reply);
    // Forgets the credentials (access token, session key, channel token); the
    // user id and names stay for the windows until the next sign-in.
    void Logout();
    void OnUserCurrencyReply(const ZVLAuth::S2C::UserCurrencyReply& reply);
    void OnUserFollowInfoReply(const ZVLAuth::S2C::UserFollowInfoReply& reply);
    // A gift's gain (or a negative amount) added to the balance in 64 bits; a
    // balance never goes below 0.
    void AddGold(int amount);
    void SetCoverPhoto(const std::string& path, const std::string& fid);
    void SetStreamTitle(const std::string& title);

    int GetUserId() const;
    std::string GetNickName() const;
    std::string GetAccessToken() const;
    std::string GetSessionKey() const;
    std::string GetEncodedSessionKey() const { return m_encodedSessionKey; }
    std::string GetPimselToken() const;
    std::string GetIcon() const;
    std::string GetStreamTitle() const;
    std::string GetCoverPhotoPath() const;
    std::string GetCoverPhotoFid() const;
    userCurrencyWrapperPtr_t GetCurrency() const { return m_currency; }
    const std::set<int>& GetFollowedUsers() const { return m_followed; }
    // Blocks the GUI thread for one web query: 1 DJ, 0 not a DJ, 2 check failed.
    int GetDJId() const;

private:
    CMyInfoManager() = default;
    ~CMyInfoManager() = default;

    void __SaveSetting();
    void __OnSettingRead(bool ok, const CLIENT::Data::MySetting& read);

    std::set<int> m_followed;
    userCurrencyWrapperPtr_t m_currency;
    CLIENT::Data::MySetting m_setting;
    // While the file is being read: the fields set since, which win over it.
    bool m_settingReading = false;
    CLIENT::Data::MySetting m_settingChanges;
    std::string m_encodedSessionKey;
    ZVLAuth::S2C::TolvaneLoginReply m_login;
};
}  // namespace ManagerNS
