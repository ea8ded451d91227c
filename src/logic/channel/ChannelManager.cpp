#include "src/logic/channel/ChannelManager.h"

#include <climits>

#include "ZVLAuthS2CProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/data/BannedUserWrapper.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/main/SecretForLog.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/res/GiftManager.h"
#include "src/logic/streaming/StreamingManager.h"

namespace ManagerNS
{
namespace
{
// Clears a flag when the scope ends, however it ends.
class CFlagScope
{
public:
    explicit CFlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CFlagScope() { m_flag = false; }
    CFlagScope(const CFlagScope&) = delete;
    CFlagScope& operator=(const CFlagScope&) = delete;

private:
    bool& m_flag;
};

void FillChannels(std::vector<channelInfoWrapperPtr_t>& channels, const ZVLAuth::S2C::ChannelsReply& reply)
{
    channels.clear();
    channels.reserve(static_cast<size_t>(reply.channels_size()));
    for (const auto& channel : reply.channels())
        channels.push_back(std::make_shared<DataNS::CChannelInfoWrapper>(channel));
}
}  // namespace

CChannelManager::CChannelManager() : m_links(ChannelManagerLinks::Program())
{
    // The users' singer badge asks this object; registered here so the
    // registration outlives this object and can be undone in its destructor.
    DataNS::CUserInfoWrapper::SetSingerIdProvider([this] { return m_singerId; });
}

CChannelManager::~CChannelManager()
{
    DataNS::CUserInfoWrapper::SetSingerIdProvider(nullptr);
}

void CChannelManager::Init()
{
    StreamingHooks hooks;
    hooks.onStreamConnected = [this] { PostStreamConnected(); };
    hooks.onStreamDC = [this](int count) { OnStreamDC(count); };
    hooks.sessionKey = [] { return CMyInfoManager::Instance()->GetSessionKey(); };
    CStreamingManager::Instance().SetHooks(std::move(hooks));
}

void CChannelManager::SetLinks(ChannelManagerLinks links)
{
    m_links = std::move(links);
}

// ---- session flows ----

void CChannelManager::StartStreaming()
{
    LOG_WRITE(LOG_LEVEL_INFO, "video streaming - start");
    channelInfoWrapperPtr_t channel;
    if (GetMyChannel(channel))
    {
        JoinChannel_0(channel);
        return;
    }
    // Going live needs a new start once the room exists and the own list
    // names it.
    m_links.reqCreateRoom(kCreateRoomTitle);
}

void CChannelManager::StopStreaming()
{
    LOG_WRITE(LOG_LEVEL_INFO, "video streaming - stop");
    LeaveChannel(false);
}

void CChannelManager::ForceStopStreaming()
{
    LOG_WRITE(LOG_LEVEL_INFO, "video streaming - force stop");
    LeaveChannel(true);
}

bool CChannelManager::GetMyChannel(channelInfoWrapperPtr_t& out)
{
    if (m_myChannels.empty())
    {
        m_myChannel.reset();
        return false;
    }
    for (const channelInfoWrapperPtr_t& channel : m_myChannels)
    {
        if (channel->GetSubChannelId() == 0)
        {
            out = channel;
            m_myChannel = channel;
            return true;
        }
    }
    return false;
}

void CChannelManager::JoinChannel_0(channelInfoWrapperPtr_t channel)
{
    if (!channel)
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "join channel,id=%d, subid=%d", channel->GetChannelId(), channel->GetSubChannelId());
    m_joiningChannel = channel;
    const std::string ip = channel->GetTcpIP();
    const unsigned port = channel->GetTcpPort();
    // The connection dials nothing for an address that is no numeric IPv4
    // address or a port out of range: the join ends here.
    if (port > 65535 || !m_links.connectToHost(ip, static_cast<unsigned short>(port)))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "channel server address is not usable: ip=%s, port=%u", ip.c_str(), port);
        N::SystemMessageNotifyManager().Notify("can't connect to channel server");
        LeaveChannel(false);
    }
}

void CChannelManager::OnChannelConnected()
{
    // A connect that completes after the session ended (left while a reconnect
    // was dialling) joins nothing: the connection closes it.
    if (!m_joiningChannel || m_links.stoppedByUser())
        return;
    const std::string token = m_links.pimselToken();
    m_joiningChannelId = m_joiningChannel->GetChannelId();
    m_joiningSubChannelId = m_joiningChannel->GetSubChannelId();
    // The password is present and empty.
    const char* password = "";
    m_joinPending = true;
    if (m_rejoin)
    {
        m_rejoin = false;
        const unsigned cookie = m_joinCookie;
        m_links.joinChannel(m_joiningChannelId, token, std::wstring(), password, m_joiningSubChannelId, &cookie);
    }
    else
    {
        m_links.joinChannel(m_joiningChannelId, token, std::wstring(), password, m_joiningSubChannelId, nullptr);
    }
}

bool CChannelManager::IsJoiningChannel(int channelId) const
{
    return m_joinPending && channelId == m_joiningChannelId;
}

void CChannelManager::OnJoinChannel_2(const UserInfoWrapperPtr_t& self, int channelId, int subChannelId,
                                      const std::string& udpToken, uint32_t cookie)
{
    (void)self;
    (void)udpToken;
    if (!IsJoiningChannel(channelId))
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "join result for channel %d without a pending join, dropped", channelId);
        return;
    }
    m_joinPending = false;
    m_channelId = channelId;
    m_subChannelId = subChannelId;
    m_joinCookie = cookie;
    // The user list that follows the join is the whole room: users of an
    // earlier session must not linger, or a returning viewer is never
    // announced and an absent one still passes the sender check.
    m_onlineUsers.clear();
    LOG_WRITE(LOG_LEVEL_INFO, "Join Channel complete chn=%d,sub=%d,singer=%d", channelId, subChannelId, m_singerId);
    N::JoinChannelNotifyManager().Notify();
    if (IsInMyChannel())
        return;  // the own channel goes on with the microphone queue
    m_connected = true;
    N::ChangeUIPageNotifyManager().Notify(1);
    N::ChannelConnectedNotifyManager().Notify();
    if (m_joiningChannel)
    {
        const std::string url = m_joiningChannel->GetLiveUrl();
        N::PlayerStartNotifyManager().Notify(url);
        LOG_WRITE(LOG_LEVEL_INFO, "room live url=%s", StreamUrlForLog(url).c_str());
    }
}

void CChannelManager::OnJoinMicQueue(int subChannelId)
{
    if (subChannelId == m_subChannelId && !m_ended)
        __RequestVideoPermission();
}

void CChannelManager::__RequestVideoPermission()
{
    std::string server;
    std::string key;
    if (!m_links.getStreamingUrl(server, key))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "unable to request streaming url");
        N::ZVStreamErrorNotifyManager().Notify();
        return;
    }
    const std::string liveAddress = server + key;
    int width = 0;
    int height = 0;
    m_links.getResolution(&width, &height);
    const int requestId = m_requestCounter++;
    m_links.requestPermission(requestId, liveAddress, width, height);
}

void CChannelManager::OnVideoCastPermission(bool approved, int requestId)
{
    (void)requestId;
    LOG_WRITE(LOG_LEVEL_DEBUG, "OnVideoCastPermission=%d", approved ? 1 : 0);
    if (!approved)
        return;  // the home page's box times out
    // An answer that arrives after the session ended (or while the box telling
    // the user so is up) must not start the engine.
    if (!__OwnSessionGoesOn())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "broadcast permission outside the own channel, ignored");
        return;
    }
    N::ZVStreamConnectingNotifyManager().Notify();
    N::ChannelConnectedNotifyManager().Notify();
    m_links.startStreaming();
}

void CChannelManager::PostStreamConnected()
{
    m_links.postToGui([this] { OnStreamConnected(); });
}

void CChannelManager::OnStreamConnected()
{
    // A start that arrives after the session ended (left, kicked, timed out)
    // must not turn the broadcast page on again.
    if (!__OwnSessionGoesOn())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "stream connected outside the own channel, ignored");
        return;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "video streaming - stream server connected");
    N::MessageBoxCloseNotifyManager().Notify();
    N::ZVStreamConnectedNotifyManager().Notify();
    __SetSinger(m_links.ownUserId());
    m_connected = true;
    N::ChangeUIPageNotifyManager().Notify(1);
}

void CChannelManager::OnStreamDC(int count)
{
    // Posted by the engine's thread: it may arrive after the session ended (or
    // outside any), where it must neither fetch an address nor leave again.
    if (!__OwnSessionGoesOn())
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "stream reconnect outside a live session ignored");
        return;
    }
    LOG_WRITE(LOG_LEVEL_WARNING, "reconnecting streaming count=%d", count);
    if (count >= kMaxStreamReconnects)
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "stream reconnect too many times, leave channel");
        LeaveChannel(false);
        return;
    }
    N::ZVStreamConnectingNotifyManager().Notify();
    std::string server;
    std::string key;
    if (m_links.getStreamingUrl(server, key))
    {
        m_links.updateStreamAddress();
        LOG_WRITE(LOG_LEVEL_INFO, "get new stream url=%s,%s", server.c_str(), key.empty() ? "" : "***");
    }
    else
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "unable to get new stream url");
        LeaveChannel(false);
    }
}

void CChannelManager::LeaveChannel(bool force)
{
    if (m_leaving)
    {
        // Asked again from a handler of this leave (a modal box runs the
        // queue): the first leave does all there is to do.
        LOG_WRITE(LOG_LEVEL_DEBUG, "leave channel already in progress");
        return;
    }
    CFlagScope leaving(m_leaving);
    ++m_leaves;
    LOG_WRITE(LOG_LEVEL_INFO, "leave channel=%d, subid=%d", m_channelId, m_subChannelId);
    N::SingerMissionNotifyManager().Notify(NotifyNS::SingerMission_Hide);
    if (IsInMyChannel())
    {
        // Stopped already when the service ended the session, unless a run
        // came after all.
        if (!m_ended || force || m_links.hasStreamingRun())
            m_links.stopStreaming(force);
        m_links.leaveChannel(kLeaveCode);
    }
    else
    {
        // Whatever state the session was left in, a run the driver still has
        // (a go-live's connection being made, say) ends with it: nothing may
        // publish the camera once the home page is back.
        if (m_links.hasStreamingRun())
            m_links.stopStreaming(force);
        m_links.stopConnection(true);
    }
    __Reset();
    // Every end of a session comes here, the user's own and a given-up one
    // (reconnects refused, the engine out of tries): whatever still covers the
    // page for a connection being made must go with it.
    N::ChannelLeaveNotifyManager().Notify();
    N::ChangeUIPageNotifyManager().Notify(0);
}

void CChannelManager::__Reset()
{
    m_connected = false;
    m_joiningChannelId = 0;
    m_joiningSubChannelId = -1;
    m_channelId = 0;
    m_subChannelId = -1;
    m_myChannel.reset();
    m_joiningChannel.reset();
    m_rejoin = false;
    m_joinPending = false;
    m_ended = false;
    m_bannedUsers.clear();
    m_onlineUsers.clear();
    LOG_WRITE(LOG_LEVEL_DEBUG, "channel manager reset");
}

void CChannelManager::OnChannelDisconnected(int reason)
{
    (void)reason;
    if (m_connected)
        N::SystemMessageNotifyManager().Notify("Channel server is disconnected");
    if (m_links.stoppedByUser())
    {
        __Reset();
        return;
    }
    if (!m_connected)
    {
        N::SystemMessageNotifyManager().Notify("can't connect to channel server");
        LeaveChannel(false);
        return;
    }
    m_rejoin = true;
    m_joinPending = false;
    if (m_links.reconnectToHost())
        N::ChannelConnectingNotifyManager().Notify();
    else
        LeaveChannel(false);
}

void CChannelManager::__EndOwnStream()
{
    m_ended = true;
    if (IsInMyChannel() || m_links.hasStreamingRun())
        m_links.stopStreaming(false);
}

bool CChannelManager::__OwnSessionGoesOn() const
{
    return IsInMyChannel() && !m_ended;
}

void CChannelManager::OnJoinError()
{
    __EndOwnStream();
    N::UserDuplicateLoginNotifyManager().Notify();
    StopStreaming();
    m_links.logout();
}

void CChannelManager::OnCreateMobileRoom(int status, int channelId)
{
    (void)status;
    (void)channelId;
    m_links.reqGetChannels(4);
}

// ---- channel lists ----

void CChannelManager::RequestChannelList()
{
    m_links.reqGetChannels(512);
}

void CChannelManager::UpdateChannelList(const ZVLAuth::S2C::ChannelsReply& reply)
{
    FillChannels(m_channels, reply);
    N::UpdateChannelListNotifyManager().Notify();
}

void CChannelManager::UpdateMyChannel(const ZVLAuth::S2C::ChannelsReply& reply)
{
    FillChannels(m_myChannels, reply);
    LOG_WRITE(LOG_LEVEL_DEBUG, "my channel list size=%d", reply.channels_size());
}

void CChannelManager::GetChannelList(std::vector<channelInfoWrapperPtr_t>& out) const
{
    out.insert(out.end(), m_channels.begin(), m_channels.end());
}

void CChannelManager::GetMyChannelList(std::vector<channelInfoWrapperPtr_t>& out) const
{
    out.insert(out.end(), m_myChannels.begin(), m_myChannels.end());
}

// ---- room events ----

bool CChannelManager::IsInMyChannel() const
{
    return m_myChannel && m_myChannel->GetChannelId() == m_channelId &&
           m_myChannel->GetSubChannelId() == m_subChannelId;
}

UserInfoWrapperPtr_t CChannelManager::GetOnlineUser(int userId) const
{
    const auto found = m_onlineUsers.find(userId);
    return found == m_onlineUsers.end() ? UserInfoWrapperPtr_t() : found->second;
}

void CChannelManager::OnChannelUserList(int channelId, int subChannelId, const UserInfoWrapperPtrList_t& users)
{
    if (channelId != m_channelId || subChannelId != m_subChannelId)
        return;
    for (const UserInfoWrapperPtr_t& user : users)
    {
        if (user)
            m_onlineUsers[user->GetUserId()] = user;
    }
    N::UpdateUserListNotifyManager().Notify(users);
}

void CChannelManager::OnUserJoin(int channelId, int subChannelId, const DataNS::CUserInfoWrapper& user)
{
    if (channelId != m_channelId || subChannelId != m_subChannelId)
        return;
    const int userId = user.GetUserId();
    if (m_onlineUsers.count(userId) != 0)
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "user %d is already in channel!", userId);
        return;
    }
    auto stored = std::make_shared<DataNS::CUserInfoWrapper>(user);
    m_onlineUsers[userId] = stored;
    N::UserJoinNotifyManager().Notify(stored);
    if (stored->GetSpendLevel() >= 10)
        N::EnterRoomNotifyManager().Notify(stored);
}

void CChannelManager::OnUserLeave(int channelId, int subChannelId, int userId)
{
    (void)channelId;  // the sub-channel decides
    if (m_channelId == 0 || subChannelId != m_subChannelId)
        return;
    if (userId == m_singerId)
    {
        LeaveChannel(false);  // the channel's singer left
        return;
    }
    const auto found = m_onlineUsers.find(userId);
    if (found == m_onlineUsers.end())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "user=%d is not in this channel", userId);
        return;
    }
    // Taken out first: a handler may re-enter the manager.
    const UserInfoWrapperPtr_t user = found->second;
    m_onlineUsers.erase(found);
    N::UserLeaveNotifyManager().Notify(user);
}

void CChannelManager::OnPublicChat(const chatDataWrapperPtr_t& chat)
{
    if (!chat)
        return;
    const int userId = chat->GetUserId();
    const auto found = m_onlineUsers.find(userId);
    if (found == m_onlineUsers.end())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "public chat - not found user=%d", userId);
        return;
    }
    chat->SetSender(found->second);
    N::PublicChatNotifyManager().Notify(chat);
}

void CChannelManager::OnSendGift(const SendGiftWrapperPtr_t& gift)
{
    if (!gift)
        return;
    const int fromUser = static_cast<int>(gift->GetFromUser());
    const auto found = m_onlineUsers.find(fromUser);
    if (found == m_onlineUsers.end())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "send gift - not found user=%d", fromUser);
        return;
    }
    const int giftId = gift->GetGiftId();
    const uint32_t quantity = gift->GetQuantity();
    if (CGiftManager::IsFlower(giftId))
    {
        N::SendFlowerNotifyManager().Notify(found->second, static_cast<int>(quantity));
        return;
    }
    gift->SetSender(found->second);
    N::SendGiftNotifyManager().Notify(gift);
    if (static_cast<int>(gift->GetToUser()) != m_links.ownUserId())
        return;
    // Gain and quantity come from the wire: the product is taken in 64 bits
    // and only a sum the balance can take is added.
    const int64_t gold = static_cast<int64_t>(m_links.goldGain(giftId)) * static_cast<int64_t>(quantity);
    if (gold == 0)
        LOG_WRITE(LOG_LEVEL_WARNING, "DJ received gift %d but with gold=0", giftId);
    else if (gold < 0 || gold > INT_MAX)
        LOG_WRITE(LOG_LEVEL_WARNING, "DJ received gift %d with gold out of range, quantity=%u", giftId, quantity);
    else
        m_links.addGold(static_cast<int>(gold));
}

void CChannelManager::OnMicQueueInfo(std::vector<int> userIds)
{
    if (userIds.empty())
        return;
    const int singer = userIds.front();
    if (singer == m_singerId)
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "singer id changed to %d", singer);
    __SetSinger(singer);
}

void CChannelManager::__SetSinger(int singerId)
{
    m_singerId = singerId;
    auto changeSinger = m_links.changeSinger;
    m_links.postToGui([changeSinger, singerId] { changeSinger(singerId); });
}

void CChannelManager::OnKickUserResult(int userId, int subChannelId, std::string reason)
{
    const bool own = userId == m_links.ownUserId() && subChannelId == m_subChannelId;
    const unsigned leaves = m_leaves;
    if (own)
        __EndOwnStream();
    N::UserKickedNotifyManager().Notify(userId, reason);
    if (own)
    {
        // The box's loop may already have left this session: one leave per
        // session, or a second Close cuts off the leave frame being written.
        if (leaves == m_leaves)
            LeaveChannel(false);
    }
    else
        OnUserLeave(m_channelId, subChannelId, userId);
}

void CChannelManager::OnForceLeaveChannel(int userId, std::string reason)
{
    if (userId != m_links.ownUserId())
        return;
    const unsigned leaves = m_leaves;
    __EndOwnStream();
    N::UserKickedNotifyManager().Notify(userId, reason);
    // As for a kick: a leave that ran inside the box ended this session.
    if (leaves == m_leaves)
        LeaveChannel(false);
}

void CChannelManager::OnBannedUserList(const ZVLChn::S2C::BannedUserList& list)
{
    m_bannedUsers.clear();
    m_bannedUsers.reserve(static_cast<size_t>(list.bannedusers_size()));
    for (const auto& user : list.bannedusers())
        m_bannedUsers.push_back(boost::shared_ptr<DataNS::CBannedUserWrapper>(new DataNS::CBannedUserWrapper(user)));
}
}  // namespace ManagerNS
