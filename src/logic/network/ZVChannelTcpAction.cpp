/*
 * Drives the channel server session on top of the CZVChannelTcp singleton. ConnectToHost checks
 * and stores the address and dials it. OnConnected starts the keep-alive timer and resets the
 * reconnect schedule, and ReconnectToHost posts delayed retries through the replaceable m_post and
 * m_cancel pair until kMaxReconnects attempts have been counted. Stop(true) and a shutdown
 * LeaveChannel end the session: m_stopped then makes a late connect close itself, and m_allowed
 * blocks further retries. Each request method builds one protobuf message and sends it through
 * __Send as a packet with its command byte.
 */
#include "src/logic/network/ZVChannelTcpAction.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "ZVLChannelC2SProtocol.pb.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/data/MultiFormatChatMessage.h"
#include "src/logic/main/SecretForLog.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/Packet.h"
#include "src/logic/network/ServerConnection.h"
#include "src/logic/network/ZVChannelTcp.h"

namespace NetNS
{
namespace
{
// Values the channel server expects of this client.
const unsigned kClientVersion = 10000;
const int kClientType = 11;
// The service takes this fixed text as the machine's address.
const char kMachineIdText[] = "GetMachineId()";
// JoinChannel cuts kMachineIdText to at most this many characters before sending it as the MAC
// address.
const size_t kMacAddressMax = 16;

// After one loss: 15 s, doubling up to 60 s, plus a random part of up to 5 s.
const int kReconnectFirstMs = 15000;
const int kReconnectCapMs = 60000;
const int kReconnectJitterMs = 4995;
// Attempts scheduled after one loss before the session is given up.
const int kMaxReconnects = 11;

// Command codes passed to CPacket together with each outgoing message.
enum : unsigned char
{
    CMD_JOIN_CHANNEL = 1,
    CMD_KEEP_ALIVE = 3,
    CMD_BROADCAST = 4,
    CMD_PUBLIC_CHAT = 16,
    CMD_BAN_USER = 130,
    CMD_KICK_USER = 131,
    CMD_UNBAN_USER = 141,
    CMD_BANNED_USER_LIST = 148,
    CMD_VIDEO_PERMISSION = 160,
    CMD_FOLLOW_NOTIFY = 196,
};

// SetTimes leaves these values unchanged, because none is negative and the cap exceeds the first
// delay. Traced through NextDelayMs, the waits are 15000, 30000, 60000, 60000 and so on, in ms,
// each plus 0 to 4995.
CReconnectSchedule::Times ChannelReconnectTimes()
{
    CReconnectSchedule::Times times;
    times.firstMs = kReconnectFirstMs;
    times.capMs = kReconnectCapMs;
    times.jitterMs = kReconnectJitterMs;
    return times;
}

}  // namespace

// Namespace-scope definitions that give the in-class static constants storage, so uses that need
// their address link.
const int CZVChannelTcpAction::kLeaveCodeShutdown;
const int CZVChannelTcpAction::kKeepAliveIntervalMs;

// Retries are posted through m_post and withdrawn through m_cancel. SetScheduler can replace both.
CZVChannelTcpAction::CZVChannelTcpAction()
    : m_post(&UiDelayedCall), m_cancel(&UiCancelDelayedCall)
{
    // Built first, so destroyed after this object.
    CZVChannelTcp::Instance();
    m_schedule.SetTimes(ChannelReconnectTimes());
    m_keepAlive.SetInterval(kKeepAliveIntervalMs);
    // Each tick sends a heartbeat, and __SendHeartBeat re-arms the timer itself.
    m_keepAlive.SetCallback([this]() { __SendHeartBeat(); });
}

CZVChannelTcpAction::~CZVChannelTcpAction() = default;

void CZVChannelTcpAction::SetScheduler(Poster post, Canceller cancel)
{
    // These replace the functions that ReconnectToHost and __CancelReconnect call.
    m_post = std::move(post);
    m_cancel = std::move(cancel);
}

void CZVChannelTcpAction::SetKeepAliveInterval(int ms)
{
    m_keepAlive.SetInterval(ms);
}

bool CZVChannelTcpAction::ConnectToHost(const std::string& ipText, unsigned short port)
{
    AppTaskManager().AssertUI();
    // An explicit connect reopens a session that Stop(true) or a shutdown leave had ended, so
    // OnConnected keeps this connection.
    m_stopped = false;
    const unsigned ip = __ParseIPv4(ipText);
    // Port 0 and undialable addresses, including unparsable text (0), are refused before anything
    // is stored or any earlier connection is closed.
    if (!IsDialableIPv4(ip) || port == 0)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Channel TCP bad address ip=%s,port=%d", ipText.c_str(), port);
        return false;
    }
    m_ip = ip;
    m_port = port;
    CZVChannelTcp* connection = CZVChannelTcp::Instance();
    // Create stops the clients of any earlier attempt before the new one dials.
    connection->Create();
    LOG_WRITE(LOG_LEVEL_INFO, "Channel TCP connecting ip=%s,port=%d", ipText.c_str(), port);
    // The channel server is dialled by address only.
    connection->Connect(m_ip, m_port, std::string());
    return true;
}

void CZVChannelTcpAction::OnConnected()
{
    if (m_stopped)
    {
        // A connect that was already under way when the session ended (a
        // reconnect dialling, or a "connected" still queued): the session stays
        // ended, so this connection goes and nothing keeps or revives it.
        LOG_WRITE(LOG_LEVEL_INFO, "Channel TCP connected after the session ended: closed");
        CZVChannelTcp::Instance()->Close();
        return;
    }
    // The keep-alive runs only while connected. A success withdraws a waiting retry, restarts the
    // backoff at 15 s with the count at zero, and sets m_allowed so a later loss may schedule
    // retries.
    m_keepAlive.Start();
    LOG_WRITE(LOG_LEVEL_INFO, "Channel TCP on connected");
    __CancelReconnect();
    m_schedule.ResetDelay();
    m_schedule.ResetCount();
    m_allowed = true;
}

bool CZVChannelTcpAction::ReconnectToHost()
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "ReconnectToHost count=%d", m_schedule.Count());
    // Only OnConnected sets m_allowed, so a session that never connected schedules no retry. After
    // one loss, counts 0 to 10 pass, giving 11 scheduled attempts; at count 11 this returns false.
    if (!m_allowed || m_schedule.Count() >= kMaxReconnects)
        return false;
    // A retry already waiting is kept rather than doubled, and true still tells the caller that
    // one is coming.
    if (m_pending != nullptr)
        return true;
    // The schedule caps the base only: the random part stays, so clients that
    // lost one server do not come back in lock-step at the cap.
    const int delay = m_schedule.NextDelayMs();
    // The handle is kept so that Stop, OnConnected or a shutdown leave can withdraw this retry.
    m_pending = m_post([this]() { __TryReconnect(); }, delay);
    return true;
}

void CZVChannelTcpAction::Stop(bool byUser)
{
    // Only a stop by the user ends the session for a connect still in flight; other stops leave
    // m_stopped as it was.
    if (byUser)
        m_stopped = true;
    m_keepAlive.Stop();
    __CancelReconnect();
    m_schedule.ResetDelay();
    m_schedule.ResetCount();
    // ReconnectToHost refuses until OnConnected runs again.
    m_allowed = false;
    CZVChannelTcp::Instance()->Close();
}

void CZVChannelTcpAction::__CancelReconnect()
{
    if (m_pending != nullptr)
        m_cancel(m_pending);
    m_pending = nullptr;
}

void CZVChannelTcpAction::__TryReconnect()
{
    LOG_WRITE(LOG_LEVEL_INFO, "try reconnect");
    // The handle belongs to this very call, which is running: nothing to cancel.
    m_pending = nullptr;
    // Close drops what the previous attempt left (its clients, its lookup, its active slot) before
    // a fresh Create and Connect to the stored address.
    CZVChannelTcp::Instance()->Close();
    __ConnectToHost();
}

void CZVChannelTcpAction::__ConnectToHost()
{
    CZVChannelTcp* connection = CZVChannelTcp::Instance();
    connection->Create();
    LOG_WRITE(LOG_LEVEL_INFO, "Channel TCP connecting ip=%s,port=%d", __IpToString(m_ip).c_str(), m_port);
    connection->Connect(m_ip, m_port, std::string());
}

void CZVChannelTcpAction::__Send(unsigned char command, const google::protobuf::MessageLite& message,
                                 bool shutdown)
{
    std::vector<char> frame;
    // A message that fails to serialize is dropped here without a log. With no active connection,
    // the connection logs the frame and drops it.
    if (CPacket(command, &message).Serialize(frame))
        CZVChannelTcp::Instance()->Send(frame, shutdown);
}

void CZVChannelTcpAction::__SendHeartBeat()
{
    // Re-armed first: the next one is due an interval after this one.
    m_keepAlive.Start();
    ZVLChn::C2S::KeepAlive keepAlive;
    keepAlive.set_userid(0);
    __Send(CMD_KEEP_ALIVE, keepAlive);
    LOG_WRITE(LOG_LEVEL_TRACE, "sending channel keep live");
}

void CZVChannelTcpAction::JoinChannel(int channelId, const std::string& token, const std::wstring& nickname,
                                      const char* password, int subChannelId, const unsigned* cookie)
{
    ZVLChn::C2S::JoinChannel request;
    request.set_token(token);
    request.set_channelid(static_cast<unsigned>(channelId));
    request.set_version(kClientVersion);
    request.set_clienttype(kClientType);
    // substr keeps the whole text when it is shorter than kMacAddressMax.
    request.set_macaddress(std::string(kMachineIdText).substr(0, kMacAddressMax));
    // Optional fields are set only when given. A negative sub-channel, a null password or cookie,
    // and an empty nickname leave those fields unset.
    if (subChannelId >= 0)
        request.set_childid(subChannelId);
    if (password != nullptr)
        request.set_password(password);
    if (!nickname.empty())
        request.set_nickname(ORLUTIL::StringHelper::WtoUTF8(nickname));
    if (cookie != nullptr)
        request.set_cookie(*cookie);
    LOG_WRITE(LOG_LEVEL_INFO, "join channel=%d,sub=%d", channelId, subChannelId);
    __Send(CMD_JOIN_CHANNEL, request);
}

void CZVChannelTcpAction::LeaveChannel(int code)
{
    ZVLChn::C2S::BroadcastRequest request;
    request.set_command(static_cast<unsigned>(code));
    // Any other code is a plain broadcast. Only the shutdown code also ends the session.
    if (code != kLeaveCodeShutdown)
    {
        __Send(CMD_BROADCAST, request);
        return;
    }
    // The session ends here: nothing may keep the connection alive or bring it
    // back, while the client still writes this frame before it closes.
    m_stopped = true;
    m_allowed = false;
    m_keepAlive.Stop();
    __CancelReconnect();
    m_schedule.ResetDelay();
    m_schedule.ResetCount();
    __Send(CMD_BROADCAST, request, true);
}

void CZVChannelTcpAction::PublicChat(const std::vector<char>& message, const std::vector<char>& xrwMessage)
{
    ZVLChn::C2S::PublicChat request;
    request.set_message(message.data(), message.size());
    // messagelen carries GetChatDisplayLength of the message, not message.size().
    request.set_messagelen(static_cast<unsigned>(GetChatDisplayLength(message)));
    request.set_xrwmessage(xrwMessage.data(), xrwMessage.size());
    __Send(CMD_PUBLIC_CHAT, request);
}

void CZVChannelTcpAction::Ban(int userId, const std::wstring& reason, const std::wstring& memo, int banType,
                              int duration, int subChannelId)
{
    ZVLChn::C2S::BanUser request;
    request.set_userid(userId);
    request.set_reason(ORLUTIL::StringHelper::WtoUTF8(reason));
    // An empty memo stays unset, while the reason is always sent, even when empty.
    if (!memo.empty())
        request.set_memo(ORLUTIL::StringHelper::WtoUTF8(memo));
    request.set_bantype(banType);
    request.set_duration(duration);
    request.set_subchannelid(subChannelId);
    LOG_WRITE(LOG_LEVEL_INFO, "ban user=%d, duration=%d", userId, duration);
    __Send(CMD_BAN_USER, request);
}

void CZVChannelTcpAction::Kick(int subChannelId, int userId, int duration, const std::string& reason)
{
    ZVLChn::C2S::KickUser request;
    request.set_userid(userId);
    request.set_subchannelid(subChannelId);
    request.set_duration(duration);
    request.set_reason(reason);
    __Send(CMD_KICK_USER, request);
}

void CZVChannelTcpAction::UnBanId(int userId, int subChannelId)
{
    ZVLChn::C2S::UnBanUser request;
    request.set_userid(userId);
    request.set_subchannelid(subChannelId);
    LOG_WRITE(LOG_LEVEL_INFO, "unban user=%d, childId=%d", userId, subChannelId);
    __Send(CMD_UNBAN_USER, request);
}

void CZVChannelTcpAction::RequestBannedUserList(int subChannelId, const std::wstring& pattern)
{
    ZVLChn::C2S::RequestBannedUserList request;
    // Always the first page.
    request.set_page(0);
    request.set_subchannelid(subChannelId);
    if (!pattern.empty())
        request.set_pattern(ORLUTIL::StringHelper::WtoUTF8(pattern));
    __Send(CMD_BANNED_USER_LIST, request);
}

// For url "x", width 1280 and height 720 the result is
// {"kestova_url":"x","video_width":1280,"video_height":720}, with no spaces.
std::string CZVChannelTcpAction::BroadcastText(const std::string& url, int width, int height)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("kestova_url");
    writer.String(url.c_str(), static_cast<rapidjson::SizeType>(url.size()));
    writer.Key("video_width");
    writer.Int(width);
    writer.Key("video_height");
    writer.Int(height);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void CZVChannelTcpAction::RequestVideoBroadcastPermission(int requestId, const std::string& url, int width,
                                                          int height)
{
    const ManagerNS::CMyInfoManager* me = ManagerNS::CMyInfoManager::Instance();
    const std::string text = BroadcastText(url, width, height);
    ZVLChn::C2S::RequestVideoBroadcastPermission request;
    request.set_requestid(requestId);
    P::Common::VideoBroadcastInfo* info = request.mutable_broadcastinfo();
    info->set_userid(me->GetUserId());
    info->set_type(P::Common::VIDEO_TYPE_UNKNOWN);
    // The same JSON text fills all three broadcast-info fields.
    info->set_tencentroomid(text);
    info->set_tencentgroupid(text);
    info->set_tencentdata(text);
    P::Common::MobileShowInfo* mobile = request.mutable_mobileinfo();
    mobile->set_title(me->GetStreamTitle());
    mobile->set_iconurl(me->GetCoverPhotoFid());
    // The stream key is a secret: the log shows the server part only.
    LOG_WRITE(LOG_LEVEL_INFO, "C2S:RequestVideoBroadcastPermission=%s",
              BroadcastText(ManagerNS::StreamUrlForLog(url), width, height).c_str());
    __Send(CMD_VIDEO_PERMISSION, request);
}

void CZVChannelTcpAction::UserFollowNotify(const std::string& content)
{
    const int me = ManagerNS::CMyInfoManager::Instance()->GetUserId();
    ZVLChn::C2S::FollowUserNotifyRequest request;
    // The user id from CMyInfoManager is sent as unsigned.
    request.set_userid(static_cast<unsigned>(me));
    request.set_content(content);
    __Send(CMD_FOLLOW_NOTIFY, request);
    // Logged after sending, with the content in full.
    LOG_WRITE(LOG_LEVEL_INFO, "send notify to follower, id=%d,msg=%s", me, content.c_str());
}
}  // namespace NetNS
