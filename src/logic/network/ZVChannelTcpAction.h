#pragma once
// The client's way to talk to the channel server of the channel being joined:
// opens its TCP connection, keeps it alive with a keep-alive frame every
// minute, reconnects after a loss with a doubling, randomised wait, and builds
// and sends every request of the channel protocol. One process-wide object;
// every operation runs on the GUI thread and takes no lock.
//
// Reconnecting: permitted only once a connection was made (a failure of the
// first attempt is not retried); the waits start at 15 s and double up to 60 s,
// each with a random part of up to 5 s on top, at most 11 attempts after one
// loss. Stop and leaving the own channel forbid it.
//
// Requests are dropped without a message while no connection is up.
#include <boost/function.hpp>
#include <functional>
#include <string>
#include <vector>

#include "src/app/network/SingletonSupport.h"
#include "src/logic/network/DelayedCallTimer.h"
#include "src/logic/network/ReconnectSchedule.h"

namespace google
{
namespace protobuf
{
class MessageLite;
}
}  // namespace google

namespace NetNS
{
class CZVChannelTcpAction : public CSingletonSupportT<CZVChannelTcpAction>
{
    friend class CSingletonSupportT<CZVChannelTcpAction>;

public:
    // Posts a call after a wait and cancels it (the "ui" queue's delayed calls
    // by default); tests put in their own clock.
    typedef std::function<void*(const boost::function<void()>& task, int delayMs)> Poster;
    typedef std::function<void(void*)> Canceller;

    // The leave code that ends the own channel's session: sent as the
    // connection's last frame (the socket is closed once it is written).
    static const int kLeaveCodeShutdown = 10001;
    static const int kKeepAliveIntervalMs = 60000;

    // Connection control.
    //
    // Connects to the channel server at the numeric IPv4 text and port (the
    // channel's TcpIP and TcpPort); clears the stopped flag. Returns false, and
    // dials nothing, when the text is no dialable IPv4 address or the port is 0.
    bool ConnectToHost(const std::string& ipText, unsigned short port);
    // The connection reported "connected": keep-alive started, reconnect state
    // reset and reconnecting permitted. While stopped (left, or Stop(true)) the
    // late connection is closed instead and nothing else changes.
    void OnConnected();
    // After a reported failure while joined: schedules one reconnect (true), or
    // refuses (false) when reconnecting is not permitted or the attempts are
    // used up. A reconnect already scheduled answers true.
    bool ReconnectToHost();
    // Closes the connection, stops the keep-alive, cancels a scheduled
    // reconnect and forbids reconnecting; byUser also marks the action stopped.
    void Stop(bool byUser);
    // True after construction, after Stop(true) and after leaving the own
    // channel; cleared by ConnectToHost. The channel manager reads it when a
    // failure is reported.
    bool IsStoppedByUser() const { return m_stopped; }

    // Requests.
    //
    // subChannelId below 0 leaves ChildId unset; a null password or cookie
    // leaves Password or Cookie unset (an empty, non-null password is sent as
    // an empty text); an empty nickname leaves Nickname unset.
    void JoinChannel(int channelId, const std::string& token, const std::wstring& nickname,
                     const char* password, int subChannelId, const unsigned* cookie);
    // kLeaveCodeShutdown goes out as the last frame of the connection and ends
    // the session here: keep-alive stopped, reconnecting forbidden, the action
    // marked stopped. Any other code is a plain send.
    void LeaveChannel(int code);
    // message: the serialised multi-format chat list; xrwMessage its copy for
    // older readers.
    void PublicChat(const std::vector<char>& message, const std::vector<char>& xrwMessage);
    void Ban(int userId, const std::wstring& reason, const std::wstring& memo, int banType, int duration,
             int subChannelId);
    void Kick(int subChannelId, int userId, int duration, const std::string& reason);
    void UnBanId(int userId, int subChannelId);
    void RequestBannedUserList(int subChannelId, const std::wstring& pattern);
    void RequestVideoBroadcastPermission(int requestId, const std::string& url, int width, int height);
    void UserFollowNotify(const std::string& content);

    // Settings and state for tests and tools.
    void SetScheduler(Poster post, Canceller cancel);
    CReconnectSchedule& Schedule() { return m_schedule; }
    void SetKeepAliveInterval(int ms);
    bool IsReconnectAllowed() const { return m_allowed; }
    bool IsReconnectPending() const { return m_pending != nullptr; }
    bool IsKeepAliveRunning() const { return m_keepAlive.IsPending(); }
    // The broadcast text of the permission request (JSON, no blanks).
    static std::string BroadcastText(const std::string& url, int width, int height);

private:
    CZVChannelTcpAction();
    ~CZVChannelTcpAction();

    void __SendHeartBeat();
    void __TryReconnect();
    void __ConnectToHost();
    void __CancelReconnect();
    void __Send(unsigned char command, const google::protobuf::MessageLite& message, bool shutdown = false);

    unsigned m_ip = 0;
    unsigned short m_port = 0;
    void* m_pending = nullptr;
    CReconnectSchedule m_schedule;
    bool m_allowed = false;
    CDelayedCallTimer m_keepAlive;
    bool m_stopped = true;
    Poster m_post;
    Canceller m_cancel;
};
}  // namespace NetNS
