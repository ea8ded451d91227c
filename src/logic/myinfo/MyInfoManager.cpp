/*
 * Keeps the signed-in user's login reply, currency, followed users and local settings on the GUI
 * thread, and passes changes on to the notify managers. Init reads the settings file on the "ipc"
 * worker and returns the result through the "ui" queue to __OnSettingRead. Setters called before
 * the result arrives record their fields in m_settingChanges as well as in m_setting, so the merge
 * keeps them over the file. Every setter writes the whole m_setting back through __SaveSetting.
 * OnLogin stores the reply and the percent-encoded session key that GetDJId and the follower
 * request use.
 */
#include "src/logic/myinfo/MyInfoManager.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdint>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/ProtocolFile.h"
#include "src/app/path/PathManager.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/data/UserCurrencyWrapper.h"
#include "src/logic/main/SecretForLog.h"
#include "src/logic/network/AppTaskManager.h"

namespace ManagerNS
{
void CMyInfoManager::OnLogin(const ZVLAuth::S2C::TolvaneLoginReply& reply)
{
    m_login = reply;
    LOG_WRITE(LOG_LEVEL_DEBUG, "Login reply:acc:%s,key:%s,zv:%s", SecretForLog(reply.accesstoken()).c_str(),
              SecretForLog(reply.sessionkey()).c_str(), SecretForLog(reply.pimseltoken()).c_str());
    // Encoded once here so every web query reuses the same form; Logout empties it together with
    // the raw key.
    m_encodedSessionKey = UrlEncode(reply.sessionkey());
    // The answer comes back through OnUserFollowInfoReply, which replaces the followed set.
    AuthHttpAPI::ReqMyFollowerInfo(GetUserId(), m_encodedSessionKey);
    // The settings were read at start (Init); this process alone writes them.
}

void CMyInfoManager::Init()
{
    // Set before the read is posted, so a setter called before the result arrives already records
    // its field.
    m_settingReading = true;
    m_settingChanges.Clear();
    AppTaskManager().IPCCall(
        [this]()
        {
            CLIENT::Data::MySetting read;
            // `read` is copied into the UI task, so the worker's local may end with the worker
            // call.
            const bool ok = HelperNS::COpenProtocolFile().Open(PathNS::CPathManager::GetUserSettingFile(), read);
            // The manager lives as long as the process.
            AppTaskManager().UICall([this, ok, read]() { __OnSettingRead(ok, read); });
        });
}

void CMyInfoManager::__OnSettingRead(bool ok, const CLIENT::Data::MySetting& read)
{
    // Only the first result after Init is taken; a later one finds the flag cleared and is
    // ignored.
    if (!m_settingReading)
        return;
    m_settingReading = false;
    // A missing or unreadable file leaves the setting as it was.
    if (!ok)
    {
        // The setters already wrote their fields to m_setting and the file, so dropping the record
        // keeps those values.
        m_settingChanges.Clear();
        return;
    }
    // The merge writes each field set in the changes over the file's value: a file with title "A"
    // and cover X, plus title "B" set during the read, gives title "B" with cover X.
    CLIENT::Data::MySetting merged = read;
    merged.MergeFrom(m_settingChanges);
    m_setting = merged;
    // A change made meanwhile was saved without what the file held: save both.
    if (m_settingChanges.ByteSizeLong() > 0)
        __SaveSetting();
    m_settingChanges.Clear();
}

void CMyInfoManager::Logout()
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "logout");
    m_login.clear_accesstoken();
    m_login.clear_sessionkey();
    m_login.clear_pimseltoken();
    m_login.clear_refreshtoken();
    m_encodedSessionKey.clear();
}

void CMyInfoManager::OnUserCurrencyReply(const ZVLAuth::S2C::UserCurrencyReply& reply)
{
    m_currency = boost::make_shared<DataNS::CUserCurrencyWrapper>(reply);
    N::UpdateUserCurrencyNotifyManager().Notify(m_currency);
}

void CMyInfoManager::OnUserFollowInfoReply(const ZVLAuth::S2C::UserFollowInfoReply& reply)
{
    m_followed.clear();
    // A std::set keeps one entry per id, so the count notified is of distinct users even when the
    // reply repeats one.
    m_followed.insert(reply.followusers().begin(), reply.followusers().end());
    N::UpdateFollowingNumNotifyManager().Notify(static_cast<int>(m_followed.size()));
}

void CMyInfoManager::AddGold(int amount)
{
    // Before the first currency reply there is no balance to change, and no notification goes out.
    if (!m_currency)
        return;
    const uint64_t gold = m_currency->GetGold();
    // The balance is unsigned 64-bit; anything above INT64_MAX is clamped first, so the sum is
    // done in signed 64 bits.
    const int64_t current = gold > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(gold);
    int64_t sum = current + amount;
    // A positive amount whose sum comes out below the current value is taken as having passed the
    // top, and the balance is held at INT64_MAX.
    if (amount > 0 && sum < current)
        sum = INT64_MAX;
    // A negative sum is floored: a balance of 100 with amount -250 gives 0, not -150.
    m_currency->SetGold(std::max<int64_t>(0, sum));
    N::UpdateUserCurrencyNotifyManager().Notify(m_currency);
}

void CMyInfoManager::SetCoverPhoto(const std::string& path, const std::string& fid)
{
    m_setting.set_coverphotopath(path);
    m_setting.set_coverphotofid(fid);
    // While the read is in flight the fields are also recorded, so the merge in __OnSettingRead
    // keeps them over the file.
    if (m_settingReading)
    {
        m_settingChanges.set_coverphotopath(path);
        m_settingChanges.set_coverphotofid(fid);
    }
    __SaveSetting();
}

void CMyInfoManager::SetStreamTitle(const std::string& title)
{
    m_setting.set_streamtitle(title);
    if (m_settingReading)
        m_settingChanges.set_streamtitle(title);
    __SaveSetting();
}

void CMyInfoManager::__SaveSetting()
{
    // Writes the whole setting; on failure the in-memory values stay in use until exit.
    if (!HelperNS::CSaveProtocolFile().Create(PathNS::CPathManager::GetUserSettingFile(), m_setting))
        LOG_WRITE(LOG_LEVEL_WARNING, "user setting not saved; kept for this run");
}

int CMyInfoManager::GetUserId() const
{
    // 0 when the login reply carries no user id, as before any sign-in.
    return m_login.has_userid() ? m_login.userid() : 0;
}

std::string CMyInfoManager::GetNickName() const
{
    return m_login.nickname();
}

std::string CMyInfoManager::GetAccessToken() const
{
    return m_login.accesstoken();
}

std::string CMyInfoManager::GetSessionKey() const
{
    return m_login.sessionkey();
}

std::string CMyInfoManager::GetPimselToken() const
{
    return m_login.pimseltoken();
}

std::string CMyInfoManager::GetIcon() const
{
    return m_login.icon();
}

std::string CMyInfoManager::GetStreamTitle() const
{
    // Falls back to the nickname while no title has been set.
    return m_setting.has_streamtitle() ? m_setting.streamtitle() : GetNickName();
}

std::string CMyInfoManager::GetCoverPhotoPath() const
{
    return m_setting.coverphotopath();
}

std::string CMyInfoManager::GetCoverPhotoFid() const
{
    return m_setting.coverphotofid();
}

int CMyInfoManager::GetDJId() const
{
    // Uses the encoded key, which is empty after Logout.
    return AuthHttpAPI::GetDJId(GetUserId(), m_encodedSessionKey);
}
}  // namespace ManagerNS
