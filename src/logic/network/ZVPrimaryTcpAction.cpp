#include "src/logic/network/ZVPrimaryTcpAction.h"

#include <chrono>

#include "ZVLAuthC2SProtocol.pb.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/main/SecretForLog.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/Packet.h"
#include "src/logic/network/ServerConnection.h"
#include "src/logic/network/ZVPrimaryTcp.h"

namespace NetNS
{
namespace
{
// Values the authentication server expects of this client.
const char kAppId[] = "74442";
const char kRedirectUrl[] = "qel10088://";
const int kClientType = 11;
const int kSoftwareVersion = 200;
const char kMachineId[] = "jaukn-unzuvtm-tr";
const char kRegion[] = "TH";
const unsigned kAllCurrencyFlags = 63;

int64_t SteadyNowMs()
{
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

enum : unsigned char
{
    CMD_LOGIN = 9,
    CMD_CREATE_ROOM = 30,
    CMD_GET_CHANNELS = 31,
    CMD_USER_CURRENCY = 85,
    CMD_USER_FOLLOW_INFO = 87,
};
}  // namespace

const int CZVPrimaryTcpAction::kHeldMs;

CZVPrimaryTcpAction::CZVPrimaryTcpAction()
    : m_post(&UiDelayedCall), m_cancel(&UiCancelDelayedCall), m_nowMs(&SteadyNowMs)
{
    // Built first, so destroyed after this object.
    CZVPrimaryTcp::Instance();
}

CZVPrimaryTcpAction::~CZVPrimaryTcpAction() = default;

const ManagerNS::CEndpointSet& CZVPrimaryTcpAction::__Endpoints() const
{
    return m_endpoints != nullptr ? *m_endpoints : ManagerNS::AppEndpoints();
}

void CZVPrimaryTcpAction::SetScheduler(Poster post, Canceller cancel)
{
    m_post = std::move(post);
    m_cancel = std::move(cancel);
}

void CZVPrimaryTcpAction::Init()
{
    LOG_WRITE(LOG_LEVEL_INFO, "auth tcp init");
    m_allowed = true;
    m_schedule.ResetCount();
    m_schedule.ResetDelay();
    __ConnectToHost();
}

void CZVPrimaryTcpAction::__ConnectToHost()
{
    const ManagerNS::CEndpointSet& endpoints = __Endpoints();
    CZVPrimaryTcp* connection = CZVPrimaryTcp::Instance();
    std::string address;
    int port = 0;
    // An entry not configured gives a connect failure without any lookup.
    if (endpoints.IsConfigured(ManagerNS::Endpoint::AuthAddress) &&
        endpoints.IsConfigured(ManagerNS::Endpoint::AuthPort))
    {
        address = endpoints.Get(ManagerNS::Endpoint::AuthAddress);
        port = endpoints.GetPort(ManagerNS::Endpoint::AuthPort);
    }
    else
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "the authentication server's address or port is not configured");
    }
    const std::string certificateName = endpoints.IsConfigured(ManagerNS::Endpoint::AuthHost)
                                            ? endpoints.Get(ManagerNS::Endpoint::AuthHost)
                                            : "";
    const std::string caFile =
        endpoints.IsConfigured(ManagerNS::Endpoint::CaFile) ? endpoints.Get(ManagerNS::Endpoint::CaFile) : "";
    // In the lab the numeric address alone is dialled; the certificate is still
    // checked against the host name.
    const std::string lookupName = AppStartupSetting().bLabTest || port <= 0 ? "" : certificateName;

    m_ip = __ParseIPv4(address);
    m_port = static_cast<unsigned short>(port > 0 && port < 65536 ? port : 0);
    connection->SetTlsPeer(certificateName, caFile);
    connection->Create();
    LOG_WRITE(LOG_LEVEL_INFO, "ZV Primary TCP connecting %s", address.c_str());
    connection->Connect(m_port != 0 ? m_ip : 0, m_port, lookupName);
}

void CZVPrimaryTcpAction::OnDisconnected()
{
    LOG_WRITE(LOG_LEVEL_INFO, "TCP on disconnected");
    // A connection that was up long enough counts as having held: the waits
    // start afresh. One dropped at once keeps growing them.
    if (m_connectedAtMs >= 0 && m_nowMs() - m_connectedAtMs >= kHeldMs)
        m_schedule.ResetDelay();
    m_connectedAtMs = -1;
    // The connection was lost, or found unusable while still up (a rejected
    // session): the reconnect replaces whatever connection is there.
    m_replaceConnection = true;
    __ReconnectToHost();
}

void CZVPrimaryTcpAction::OnConnected()
{
    // The waits are not reset yet: a service that accepts and drops at once
    // must see them grow. The session held once signed in or up kHeldMs.
    m_connectedAtMs = m_nowMs();
    // A reconnect asked for while this connection was coming up is moot now;
    // left waiting, it would close the connection that just came up.
    if (m_pending != nullptr)
        m_cancel(m_pending);
    m_pending = nullptr;
    m_replaceConnection = false;
}

void CZVPrimaryTcpAction::SetClock(std::function<int64_t()> nowMs)
{
    m_nowMs = nowMs ? std::move(nowMs) : std::function<int64_t()>(&SteadyNowMs);
}

void CZVPrimaryTcpAction::OnSignedIn()
{
    m_schedule.ResetDelay();
}

void CZVPrimaryTcpAction::Stop()
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "auth tcp stop");
    m_allowed = false;
    if (m_pending != nullptr)
        m_cancel(m_pending);
    m_pending = nullptr;
    m_replaceConnection = false;
    m_schedule.ResetCount();
    m_schedule.ResetDelay();
    m_connectedAtMs = -1;
    m_keptLogin = false;
    CZVPrimaryTcp::Instance()->ClearFirstFrame();
    CZVPrimaryTcp::Instance()->Close();
}

void CZVPrimaryTcpAction::__ReconnectToHost()
{
    if (!m_allowed)
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "not allow to reconnect to auth server");
        return;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "reconnecting to auth server=%d", m_schedule.Count());
    if (m_pending != nullptr)
        return;
    const int delay = m_schedule.NextDelayMs();
    m_pending = m_post([this]() { __TryReconnect(); }, delay);
}

void CZVPrimaryTcpAction::__TryReconnect()
{
    // The handle belongs to this very call, which is running: nothing to cancel.
    m_pending = nullptr;
    const bool replace = m_replaceConnection;
    m_replaceConnection = false;
    // A reconnect only asked for to send a kept login: the connection may have
    // come up before its "connected" reached us.
    if (!replace && CZVPrimaryTcp::Instance()->IsConnected())
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "auth connection is up, no reconnect");
        return;
    }
    CZVPrimaryTcp::Instance()->Close();
    __ConnectToHost();
}

void CZVPrimaryTcpAction::__Send(unsigned char command, const google::protobuf::MessageLite& message)
{
    std::vector<char> frame;
    if (CPacket(command, &message).Serialize(frame))
        CZVPrimaryTcp::Instance()->Send(frame);
}

std::vector<char> CZVPrimaryTcpAction::__BuildLogin(const std::string& code, const std::string& token)
{
    ZVLAuth::C2S::TolvaneLoginInfo login;
    if (!code.empty())
        login.set_code(code);
    else
        login.set_accesstoken(token);
    login.set_appid(kAppId);
    login.set_redirecturl(kRedirectUrl);
    login.set_clienttype(kClientType);
    login.set_softwareversion(kSoftwareVersion);
    login.set_machineid(kMachineId);
    std::vector<char> frame;
    if (!CPacket(CMD_LOGIN, &login).Serialize(frame))
        frame.clear();
    return frame;
}

void CZVPrimaryTcpAction::ReqLogin(const std::string& code, const std::string& token)
{
    AppTaskManager().AssertUI();
    CZVPrimaryTcp* connection = CZVPrimaryTcp::Instance();
    const std::vector<char> frame = __BuildLogin(code, token);
    // Kept by the connection, the login goes out from its I/O thread the moment
    // it connects, ahead of anything the GUI thread sends on "connected".
    if (!connection->IsConnected() && !frame.empty() && connection->KeepFirstFrame(frame))
    {
        LOG_WRITE(LOG_LEVEL_INFO, "login asked for while not connected: sent when connected again");
        m_keptLogin = true;
        m_keptCode = code;
        m_keptToken = token;
        // A connect under way (after Init or a reconnect) sends it when it
        // comes up; a second attempt would only close that one.
        if (connection->IsConnecting())
            return;
        __ReconnectToHost();
        return;
    }
    // Up (or won just now): sent here, and no kept login is left to go out.
    m_keptLogin = false;
    connection->ClearFirstFrame();
    if (!frame.empty())
        connection->Send(frame);
}

bool CZVPrimaryTcpAction::SendKeptLogin()
{
    CZVPrimaryTcp* connection = CZVPrimaryTcp::Instance();
    if (!m_keptLogin || !connection->IsConnected())
        return false;
    const std::string code = m_keptCode;
    const std::string token = m_keptToken;
    m_keptCode.clear();
    m_keptToken.clear();
    // Normally the connection sent it already, once, as it came up.
    if (connection->TakeFirstFrameSent())
    {
        m_keptLogin = false;
        return true;
    }
    ReqLogin(code, token);
    return true;
}

void CZVPrimaryTcpAction::ReqCreateRoom(const std::string& title)
{
    ZVLAuth::C2S::CreateMobileRoom request;
    request.set_title(title);
    request.set_maincateid(0);
    request.set_subcateid(0);
    request.set_region(kRegion);
    __Send(CMD_CREATE_ROOM, request);
}

void CZVPrimaryTcpAction::ReqGetChannels(int type)
{
    LOG_WRITE(LOG_LEVEL_INFO, "req channel list,type=%d", type);
    ZVLAuth::C2S::ChannelsRequest request;
    request.set_type(type);
    request.set_cursor(0);
    request.set_region(kRegion);
    request.set_clienttype(kClientType);
    request.set_version(kSoftwareVersion);
    __Send(CMD_GET_CHANNELS, request);
}

void CZVPrimaryTcpAction::ReqUserCurrency(unsigned userId)
{
    ZVLAuth::C2S::UserCurrencyRequest request;
    request.set_userid(userId);
    request.set_flags(kAllCurrencyFlags);
    __Send(CMD_USER_CURRENCY, request);
}

void CZVPrimaryTcpAction::ReqUserFollowInfo()
{
    if (!CZVPrimaryTcp::Instance()->IsConnected())
        return;
    ZVLAuth::C2S::UserFollowInfoRequest request;
    request.set_userid(static_cast<unsigned>(ManagerNS::CMyInfoManager::Instance()->GetUserId()));
    __Send(CMD_USER_FOLLOW_INFO, request);
}
}  // namespace NetNS
