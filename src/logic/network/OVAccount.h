#pragma once
// The two-step sign-in of the OAuth-proxy connection: the login (command 4)
// once the connection reports that it is up, then the game authorisation
// (command 0xAB, extension 1) after the server's login reply. The connection is
// never opened, so in the running program neither request leaves the process;
// the requests stay complete so the exchange works the day it is opened.
//
// GUI thread only.
#include <functional>
#include <string>
#include <vector>

#include "src/app/network/SingletonSupport.h"

namespace NetNS
{
// The custom address scheme the sign-in returns to.
const std::string& OAuthRedirectUrl();

class COVAccount : public CSingletonSupportT<COVAccount>
{
    friend class CSingletonSupportT<COVAccount>;

public:
    // Where built frames go: the OAuth-proxy connection's Send by default.
    using Sender = std::function<void(const std::vector<char>& frame)>;

    static constexpr unsigned long long kGameAppId = 74442;
    static constexpr int kGameOsType = 1;

    // Sends the login with this object's account and password.
    void OAuthLogin();
    // Sends the game authorisation.
    void GameOAuth();

    // Both start empty; nothing in the program fills them.
    std::string account;
    std::string password;

    // The device signature the login carries: the setting
    // CORVANE_OAUTH_DEVICE_SIGNATURE, empty when it is not set.
    const std::string& GetDeviceSignature() const { return m_deviceSignature; }
    void SetDeviceSignature(std::string signature) { m_deviceSignature = std::move(signature); }

    // Tests catch the frames here; an empty function restores the connection.
    void SetSender(Sender sender) { m_sender = std::move(sender); }
    void __Send(const std::vector<char>& frame);

private:
    COVAccount();
    ~COVAccount() = default;

    std::string m_deviceSignature;
    Sender m_sender;
};

// The whole login frame (command 4, no extension) for an account, its password
// and the device signature; empty when it cannot be built.
std::vector<char> __BuildOAuthLoginFrame(const std::string& account, const std::string& password,
                                         const std::string& deviceSignature);
// The whole game-authorisation frame (command 0xAB, extension 1).
std::vector<char> __BuildGameOAuthFrame();
// Builds the login frame with the account object's device signature and sends
// it on the OAuth-proxy connection.
void __SendOAuthLogin(const std::string& account, const std::string& password);
}  // namespace NetNS
