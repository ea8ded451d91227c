#include "src/logic/main/LoginManager.h"

#include <unistd.h>

#include <boost/make_shared.hpp>
#include <ctime>
#include <fstream>

#include "ClientConfigProtocol.pb.h"
#include "src/GUI/src/log/Logger.h"
#include "src/app/helper/ProtocolFile.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/SecretForLog.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"

namespace ManagerNS
{
namespace
{
// Part of the key of every history file ever written: never change it.
const uint32_t kMachineUserStart = 0x2F1C5A37u;
const int kLobbyChannels = 512;
const int kOwnChannels = 4;

std::string ReadMachineId()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty())
            return id;
    }
    return std::string();
}
}  // namespace

uint32_t __HashMachineUserText(const std::string& text)
{
    uint32_t h = kMachineUserStart;
    for (const char c : text) h = h * 33u + static_cast<unsigned char>(c);
    return h;
}

uint32_t __GetMachineUserID()
{
    static uint32_t cached = 0;
    if (cached != 0)
        return cached;
    cached = kMachineUserStart;
    const std::string machine = ReadMachineId();
    if (machine.empty())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "machine id unavailable: the login history key is the fixed one");
        return cached;
    }
    cached = __HashMachineUserText(machine + ":" + std::to_string(getuid()));
    if (cached == 0)
        cached = kMachineUserStart;
    return cached;
}

CLoginManager::CLoginManager() : m_now([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

void CLoginManager::Init()
{
    __LoadLoginHistory();
}

bool CLoginManager::CheckLogin(std::function<void()> action)
{
    if (m_loggedIn)
        return true;
    m_pendingAction = std::move(action);
    return false;
}

void CLoginManager::LoginWithQELcode(std::string code)
{
    LOG_WRITE(LOG_LEVEL_INFO, "LoginWithQELcode=%s", SecretForLog(code).c_str());
    m_loginCode = code;
    NetNS::CZVPrimaryTcpAction::Instance()->ReqLogin(code, std::string());
}

void CLoginManager::OnAuthConnected()
{
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    action->OnConnected();
    // A sign-in asked for while the connection was down goes first (the
    // connection normally sent it already as it came up). When the connection
    // dropped again before this handler ran it stays kept for the next
    // "connected": an automatic sign-in now would replace it.
    const bool kept = action->SendKeptLogin() || action->HasKeptLogin();
    if (m_autoLoginAllowed)
        action->ReqGetChannels(kLobbyChannels);
    if (kept)
        return;
    if (m_loggedIn)
    {
        // The connection came back while signed in: the session continues with
        // the current access token.
        const std::string token = CMyInfoManager::Instance()->GetAccessToken();
        LOG_WRITE(LOG_LEVEL_INFO, "signing in again after a reconnect,token=%s", SecretForLog(token).c_str());
        if (!token.empty())
            action->ReqLogin(std::string(), token);
        else
            __EndRefusedSession();
        return;
    }
    if (m_autoLoginAllowed)
        __AutoLogin();
}

bool CLoginManager::__AutoLogin()
{
    if (!m_autoLoginAllowed || !m_savedLogin || !m_savedLogin->GetAutoLogin() ||
        m_savedLogin->GetUserId() <= 0)
        return false;
    const int64_t age = m_now() - m_savedLogin->GetTimestamp();
    if (age >= kAutoLoginMaxAgeSeconds || age < -kAutoLoginMaxFutureSeconds)
        return false;
    const std::string token = m_savedLogin->GetAccessToken();
    LOG_WRITE(LOG_LEVEL_INFO, "auto login with userid=%d,token=%s", m_savedLogin->GetUserId(),
              SecretForLog(token).c_str());
    NetNS::CZVPrimaryTcpAction::Instance()->ReqLogin(std::string(), token);
    return true;
}

void CLoginManager::OnLogin()
{
    LOG_WRITE(LOG_LEVEL_INFO, "login is only considered completed when we receive the login token");
    m_loggedIn = true;
    m_sessionRefused = false;
    __SaveLoginHistory(true);
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    action->OnSignedIn();
    action->ReqGetChannels(kOwnChannels);
    action->ReqUserCurrency(static_cast<unsigned>(CMyInfoManager::Instance()->GetUserId()));
    action->ReqUserFollowInfo();
    N::KestovaLoginNotifyManager().Notify();
    if (m_pendingAction)
    {
        std::function<void()> run = std::move(m_pendingAction);
        m_pendingAction = nullptr;
        run();
    }
}

void CLoginManager::Logout()
{
    LOG_WRITE(LOG_LEVEL_INFO, "logout");
    m_sessionRefused = false;
    __EndSession();
}

void CLoginManager::__EndRefusedSession()
{
    LOG_WRITE(LOG_LEVEL_WARNING, "the session's sign-in was refused: signed out");
    m_sessionRefused = true;
    __EndSession();
}

void CLoginManager::__EndSession()
{
    m_loggedIn = false;
    m_pendingAction = nullptr;
    m_autoLoginAllowed = false;
    __SaveLoginHistory(false);
    N::KestovaLogoutNotifyManager().Notify();
    // Only now: the sign-out's handlers may still read the session.
    CMyInfoManager::Instance()->Logout();
    NetNS::CZVPrimaryTcpAction::Instance()->Stop();
    NetNS::CZVPrimaryTcpAction::Instance()->Init();
}

void CLoginManager::ProcessKestovaLoginError()
{
    m_autoLoginAllowed = false;
    LOG_WRITE(LOG_LEVEL_INFO, "disable autologin now");
    // The sign-in again after a reconnect was refused: the connection is not
    // authenticated any more, so the session ends here as a sign-out ends it.
    if (m_loggedIn)
        __EndRefusedSession();
}

void CLoginManager::__LoadLoginHistory()
{
    CLIENT::Data::LoginHistory history;
    // A missing or unreadable file leaves the history empty (the open logs why).
    HelperNS::COpenProtocolFile().OpenEncrypted(PathNS::CPathManager::GetLoginHistoryFile(), history,
                                                static_cast<int>(__GetMachineUserID()));
    if (history.user_size() > 0)
        m_savedLogin = boost::make_shared<DataNS::CLoginUserInfoWrapper>(history.user(0));
}

void CLoginManager::__SaveLoginHistory(bool autoLogin)
{
    CLIENT::Data::LoginHistory history;
    CLIENT::Data::LoginHistory_LoginUserInfo* user = history.add_user();
    // After a sign-out the file keeps who it was, never a usable token.
    if (autoLogin)
        user->set_accesstoken(CMyInfoManager::Instance()->GetAccessToken());
    user->set_name("dummyname");
    user->set_timestamp(m_now());
    user->set_autologin(autoLogin);
    user->set_userid(CMyInfoManager::Instance()->GetUserId());
    m_savedLogin = boost::make_shared<DataNS::CLoginUserInfoWrapper>(*user);
    // Enciphered and replaced in one step (with its wait for the disk) on a
    // worker, not on the GUI thread while the sign-in completes. One worker
    // thread keeps the order of the saves.
    const std::wstring path = PathNS::CPathManager::GetLoginHistoryFile();
    const int key = static_cast<int>(__GetMachineUserID());
    AppTaskManager().IPCCall([history, path, key]()
                             { HelperNS::CSaveProtocolFile().CreateEncrypted(path, history, key); });
}
}  // namespace ManagerNS
