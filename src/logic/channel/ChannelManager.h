#pragma once
// The broadcaster's channel session: the lobby and own channel lists, joining a
// channel server, the go-live sequence of the own channel (join, microphone
// queue, stream address, broadcast permission, streaming engine, page switch),
// leaving, a lost channel connection and the engine's reconnects; and the room
// side: online users, chat lines and gifts with their senders, the singer,
// kicks, forced leaves and the banned-user list.
//
// One process-wide object. Everything runs on the GUI thread: the processors
// call it from their logic, the windows call it directly. The one exception is
// PostStreamConnected, which the engine's thread may call; it moves the step to
// the GUI thread.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "src/app/network/SingletonSupport.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace ZVLAuth
{
namespace S2C
{
class ChannelsReply;
}
}  // namespace ZVLAuth
namespace ZVLChn
{
namespace S2C
{
class BannedUserList;
}
}  // namespace ZVLChn

namespace ManagerNS
{
// Everything the channel manager asks of the rest of the program. The
// defaults reach the program's own objects (channel and authentication
// connections, streaming driver, own-user session, login, gifts, missions and
// the "ui" queue); tests put in their own.
struct ChannelManagerLinks
{
    // Channel connection; connectToHost is false when it dials nothing.
    std::function<bool(const std::string& ip, unsigned short port)> connectToHost;
    std::function<void(int channelId, const std::string& token, const std::wstring& nickname, const char* password,
                       int subChannelId, const unsigned* cookie)>
        joinChannel;
    std::function<void(int requestId, const std::string& url, int width, int height)> requestPermission;
    std::function<void(int code)> leaveChannel;
    std::function<void(bool byUser)> stopConnection;
    std::function<bool()> reconnectToHost;
    std::function<bool()> stoppedByUser;
    // Authentication connection.
    std::function<void(const std::string& title)> reqCreateRoom;
    std::function<void(int type)> reqGetChannels;
    // Streaming driver.
    std::function<bool(std::string& server, std::string& key)> getStreamingUrl;
    std::function<void(int* width, int* height)> getResolution;
    std::function<bool()> startStreaming;
    std::function<void(bool force)> stopStreaming;
    // The engine has a run the driver started and has not stopped.
    std::function<bool()> hasStreamingRun;
    std::function<void()> updateStreamAddress;
    // Own user, sign-in, gifts, missions.
    std::function<int()> ownUserId;
    std::function<std::string()> pimselToken;
    std::function<void(int gold)> addGold;
    std::function<int(int giftId)> goldGain;
    std::function<void()> logout;
    std::function<void(int singerId)> changeSinger;
    // Runs a task later on the GUI thread; callable from any thread.
    std::function<void(std::function<void()>)> postToGui;

    // The program's own objects.
    static ChannelManagerLinks Program();
};

class CChannelManager : public CSingletonSupportT<CChannelManager>
{
    friend class CSingletonSupportT<CChannelManager>;

public:
    // The leave code the own channel sends as its last packet.
    static constexpr int kLeaveCode = 10001;
    // Engine reconnects after which the channel is left.
    static constexpr int kMaxStreamReconnects = 5;
    // The title of the room created when the broadcaster has none.
    static constexpr const char* kCreateRoomTitle = "kestovapc test";

    // Hooks the streaming driver's callbacks and the users' singer badge to
    // this object. GUI thread, once at start-up, before the driver's Init.
    void Init();
    // Replaces what the manager calls (tests); Program() by default.
    void SetLinks(ChannelManagerLinks links);

    // Session flows.
    void StartStreaming();
    void StopStreaming();
    void ForceStopStreaming();
    void JoinChannel_0(channelInfoWrapperPtr_t channel);
    void LeaveChannel(bool force);
    bool GetMyChannel(channelInfoWrapperPtr_t& out);
    void OnChannelConnected();
    void OnJoinChannel_2(const UserInfoWrapperPtr_t& self, int channelId, int subChannelId,
                         const std::string& udpToken, uint32_t cookie);
    void OnJoinMicQueue(int subChannelId);
    void OnVideoCastPermission(bool approved, int requestId);
    void OnChannelDisconnected(int reason);
    void OnJoinError();
    // The create-room reply: both values are ignored, the own list is asked again.
    void OnCreateMobileRoom(int status, int channelId);
    // The engine reports the stream up (started or reconnected): GUI thread,
    // ignored unless the own channel's session is active.
    void OnStreamConnected();
    // Any thread: posts OnStreamConnected to the GUI thread.
    void PostStreamConnected();
    void OnStreamDC(int count);
    // True while a join of channelId was sent and its result has not arrived.
    bool IsJoiningChannel(int channelId) const;

    // Channel lists, in the order of the server's reply.
    void RequestChannelList();
    void UpdateChannelList(const ZVLAuth::S2C::ChannelsReply& reply);
    void UpdateMyChannel(const ZVLAuth::S2C::ChannelsReply& reply);
    // Append to out (out is not emptied first).
    void GetChannelList(std::vector<channelInfoWrapperPtr_t>& out) const;
    void GetMyChannelList(std::vector<channelInfoWrapperPtr_t>& out) const;

    // Room events.
    void OnChannelUserList(int channelId, int subChannelId, const UserInfoWrapperPtrList_t& users);
    void OnUserJoin(int channelId, int subChannelId, const DataNS::CUserInfoWrapper& user);
    void OnUserLeave(int channelId, int subChannelId, int userId);
    void OnPublicChat(const chatDataWrapperPtr_t& chat);
    void OnSendGift(const SendGiftWrapperPtr_t& gift);
    void OnMicQueueInfo(std::vector<int> userIds);
    void OnKickUserResult(int userId, int subChannelId, std::string reason);
    void OnForceLeaveChannel(int userId, std::string reason);
    void OnBannedUserList(const ZVLChn::S2C::BannedUserList& list);
    std::vector<boost::shared_ptr<DataNS::CBannedUserWrapper>>& GetBannedUserList() { return m_bannedUsers; }

    // Where the broadcaster is.
    bool IsInMyChannel() const;
    bool IsInChannel() const { return m_channelId != 0 && m_subChannelId >= 0; }
    // True when no channel is joined (id 0) or channelId is the joined one.
    bool IsCurrentChannel(int channelId) const { return m_channelId == 0 || m_channelId == channelId; }
    int GetChannelId() const { return m_channelId; }
    int GetSubChannelId() const { return m_subChannelId; }
    int GetSingerId() const { return m_singerId; }
    bool IsConnected() const { return m_connected; }
    // The stored user of that id, empty when not online.
    UserInfoWrapperPtr_t GetOnlineUser(int userId) const;
    size_t GetOnlineUserCount() const { return m_onlineUsers.size(); }

private:
    CChannelManager();
    ~CChannelManager();

    void __RequestVideoPermission();
    // The service ended the session: the camera goes off the air before any
    // handler of the event opens a box, whose loop may run for minutes.
    void __EndOwnStream();
    // In the own channel and not ended by the service: the engine may start,
    // reconnect and turn the broadcast page live.
    bool __OwnSessionGoesOn() const;
    void __Reset();
    // Sets the singer and has the missions follow (posted to the GUI queue).
    void __SetSinger(int singerId);

    ChannelManagerLinks m_links;

    std::vector<channelInfoWrapperPtr_t> m_channels;
    std::vector<channelInfoWrapperPtr_t> m_myChannels;
    channelInfoWrapperPtr_t m_joiningChannel;
    channelInfoWrapperPtr_t m_myChannel;
    int m_joiningChannelId = 0;
    int m_joiningSubChannelId = 0;
    int m_channelId = 0;
    int m_subChannelId = 0;
    bool m_rejoin = false;
    uint32_t m_joinCookie = 0;
    bool m_connected = false;
    int m_singerId = -1;
    std::map<int, UserInfoWrapperPtr_t> m_onlineUsers;
    std::vector<boost::shared_ptr<DataNS::CBannedUserWrapper>> m_bannedUsers;

    // A join was sent and its result has not arrived.
    bool m_joinPending = false;
    // LeaveChannel is running: a leave asked for from inside it (a modal box's
    // event loop) has nothing left to do.
    bool m_leaving = false;
    // The service ended the session and its stream was stopped; the leave
    // that follows the user's box resets it.
    bool m_ended = false;
    // Leaves run so far: a kick box compares it to see whether its loop left.
    unsigned m_leaves = 0;
    // Numbers the broadcast-permission requests.
    int m_requestCounter = 0;
};
}  // namespace ManagerNS
