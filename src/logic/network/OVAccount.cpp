/*
 * Builds the OAuth-proxy login and game-authorisation frames as protobuf messages wrapped in
 * CPacket, and sends them through COVAccount::__Send. The login carries the account object's
 * account and password and the device signature read from the environment at construction. The
 * game authorisation carries a fixed app id, OS type and redirect address. __Send hands each frame
 * to a test sender when one is set, and otherwise to the OAuth-proxy connection.
 */
#include "src/logic/network/OVAccount.h"

#include <cstdlib>

#include "AuthC2SProtocol.pb.h"
#include "orl_oauthproxy_cmd.pb.h"
#include "src/logic/network/OVPrimaryTcp.h"
#include "src/logic/network/Packet.h"

namespace NetNS
{
namespace
{
constexpr unsigned char kOAuthLoginCommand = 4;
constexpr unsigned char kGameOAuthCommand = 0xAB;
constexpr unsigned char kGameOAuthExtension = 0x01;

// What the login says of this client; the proxy knows it by these values.
constexpr int kLoginClientType = 1;
constexpr const char* kLoginMachineId = "iPhone";
constexpr int kLoginSoftwareVersion = 101;
constexpr long long kLoginTimestamp = 2;
constexpr const char* kLoginDeviceId = "TJP-83oa443a";
constexpr int kLoginLanguage = 0;
}  // namespace

const std::string& OAuthRedirectUrl()
{
    static const std::string url = "qel10088://";
    return url;
}

COVAccount::COVAccount()
{
    // A device signature identifies an installation to the proxy: it comes from
    // the environment of a run that needs one, never from the program itself.
    const char* signature = std::getenv("CORVANE_OAUTH_DEVICE_SIGNATURE");
    // When the variable is unset the signature stays empty, and the login carries an empty field.
    if (signature != nullptr)
        m_deviceSignature = signature;
}

void COVAccount::OAuthLogin()
{
    __SendOAuthLogin(account, password);
}

void COVAccount::GameOAuth()
{
    __Send(__BuildGameOAuthFrame());
}

void COVAccount::__Send(const std::vector<char>& frame)
{
    // Serialize leaves the frame empty when the message is too long, so such a frame is never
    // passed on.
    if (frame.empty())
        return;
    if (m_sender)
        m_sender(frame);
    else
        COVPrimaryTcp::Instance()->Send(frame);
}

std::vector<char> __BuildOAuthLoginFrame(const std::string& account, const std::string& password,
                                         const std::string& deviceSignature)
{
    Auth::C2S::OAuthRawInfo raw;
    raw.set_provider("mobile");
    raw.set_account(account);

    Auth::C2S::OAuthLogin login;
    // The raw info travels as serialised bytes inside a string field of the login; partial
    // serialisation does not check required fields.
    login.set_oauthinfo(raw.SerializePartialAsString());
    login.set_clienttype(kLoginClientType);
    login.set_machineid(kLoginMachineId);
    login.set_softwareversion(kLoginSoftwareVersion);
    login.set_timestamp(kLoginTimestamp);
    login.set_deviceid(kLoginDeviceId);
    login.set_language(kLoginLanguage);
    login.set_password(password);
    login.set_devicesignature(deviceSignature);

    std::vector<char> frame;
    // No extension byte, so the header is 5 bytes; on failure the frame comes back empty.
    CPacket(kOAuthLoginCommand, &login).Serialize(frame);
    return frame;
}

std::vector<char> __BuildGameOAuthFrame()
{
    orl::oauthproxy::cmd::GameOAuth request;
    request.set_appid(COVAccount::kGameAppId);
    request.set_redirect_url(OAuthRedirectUrl());
    request.set_os_type(COVAccount::kGameOsType);

    std::vector<char> frame;
    // The extension byte makes the header 6 bytes.
    CPacket(kGameOAuthCommand, &request, kGameOAuthExtension).Serialize(frame);
    return frame;
}

void __SendOAuthLogin(const std::string& account, const std::string& password)
{
    // A free function, so it reaches the account object through the singleton and takes the
    // signature from there.
    COVAccount* self = COVAccount::Instance();
    self->__Send(__BuildOAuthLoginFrame(account, password, self->GetDeviceSignature()));
}
}  // namespace NetNS
