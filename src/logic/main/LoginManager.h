#pragma once
// Whether the broadcaster is signed in: signs in with the code the web sign-in
// page returns or, when the authentication connection comes up, with the access
// token remembered from an earlier run; keeps one action that waits for a
// sign-in; signs out; keeps the login history "recent_login.data" enciphered
// under a key of this machine and system user. One process-wide object; GUI
// thread only.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/network/SingletonSupport.h"
#include "src/logic/data/LoginUserInfoWrapper.h"

namespace ManagerNS
{
class CLoginManager : public CSingletonSupportT<CLoginManager>
{
    friend class CSingletonSupportT<CLoginManager>;

public:
    // A remembered login is used for at most this long after it was saved...
    static constexpr int64_t kAutoLoginMaxAgeSeconds = 604800;
    // ...and not at all when it claims to be from further in the future.
    static constexpr int64_t kAutoLoginMaxFutureSeconds = 86400;

    void Init();
    // True when signed in (the action is not kept); otherwise keeps the action
    // (replacing an earlier one) to run once after the next sign-in.
    bool CheckLogin(std::function<void()> action);
    void LoginWithQELcode(std::string code);
    std::string GetLoginCode() const { return m_loginCode; }
    void OnAuthConnected();
    void OnLogin();
    void Logout();
    // A refused sign-in (user id 0). While signed in (the sign-in again after a
    // reconnect) it ends the session as Logout does.
    void ProcessKestovaLoginError();
    // True from a session ended by a refused sign-in until the next sign-in or
    // sign-out: the sign-out's handlers offer the sign-in window again.
    bool IsSessionRefused() const { return m_sessionRefused; }

    bool IsLoggedIn() const { return m_loggedIn; }
    bool IsAutoLoginAllowed() const { return m_autoLoginAllowed; }
    boost::shared_ptr<DataNS::CLoginUserInfoWrapper> GetSavedLogin() const { return m_savedLogin; }
    // Seconds since 1970 (the system clock unless a test sets another).
    void SetClock(std::function<int64_t()> now) { m_now = std::move(now); }

private:
    CLoginManager();
    ~CLoginManager() = default;

    bool __AutoLogin();
    void __EndSession();
    void __EndRefusedSession();
    void __LoadLoginHistory();
    void __SaveLoginHistory(bool autoLogin);

    NotifyNS::CKestovaLoginErrorNotify<CLoginManager> m_loginErrorNotify{this};
    boost::shared_ptr<DataNS::CLoginUserInfoWrapper> m_savedLogin;
    std::string m_loginCode;
    bool m_loggedIn = false;
    bool m_autoLoginAllowed = true;
    bool m_sessionRefused = false;
    std::function<void()> m_pendingAction;
    std::function<int64_t()> m_now;
};

// The history file's key: a hash of this machine's id and the user id, made
// once per process and never written anywhere.
uint32_t __GetMachineUserID();
// The hash itself, over the bytes of `text`, starting from the fixed value.
uint32_t __HashMachineUserText(const std::string& text);
}  // namespace ManagerNS
