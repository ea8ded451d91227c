#pragma once
// The client's way to talk to the authentication server: opens its TLS
// connection, builds and sends every request, and reconnects after a lost
// connection with a doubling, randomised wait. One process-wide object; every
// operation runs on the GUI thread.
//
// Reconnecting: Init allows it and starts the count afresh; every failure
// reported by the connection schedules one attempt (never two at once) after
// the schedule's wait; the wait goes back to the first one only once a session
// held (signed in, or the connection stayed up kHeldMs), so a service that
// accepts and drops at once sees the waits grow to the cap; Stop forbids
// reconnecting until the next Init.
#include <boost/function.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/app/network/SingletonSupport.h"
#include "src/logic/main/Endpoints.h"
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
class CZVPrimaryTcpAction : public CSingletonSupportT<CZVPrimaryTcpAction>
{
    friend class CSingletonSupportT<CZVPrimaryTcpAction>;

public:
    // Posts a call after a wait and cancels it (the "ui" queue's delayed calls
    // by default); tests put in their own clock.
    typedef std::function<void*(const boost::function<void()>& task, int delayMs)> Poster;
    typedef std::function<void(void*)> Canceller;

    // Connection control.
    void Init();
    void OnDisconnected();
    // A connection up this long before it is lost has held.
    static const int kHeldMs = 10000;

    // The connection reported "connected": a reconnect still waiting is
    // cancelled and the time is noted for the held check.
    void OnConnected();
    // A sign-in on this connection succeeded: the session held, the next wait
    // starts from the first.
    void OnSignedIn();
    void Stop();

    // Requests. ReqLogin sends `code` when not empty, otherwise `token`; while
    // the connection is down it keeps the request (the last one wins), starts a
    // reconnect unless a connect is already under way, and the connection sends
    // it from its I/O thread as soon as it is up, before anything else.
    // SendKeptLogin, on "connected", marks it done (or sends it when the
    // connection did not) and answers whether a kept login was there.
    void ReqLogin(const std::string& code, const std::string& token);
    bool HasKeptLogin() const { return m_keptLogin; }
    // A kept login that carries a code (a web sign-in) rather than a token.
    bool HasKeptCodeLogin() const { return m_keptLogin && !m_keptCode.empty(); }
    bool SendKeptLogin();
    void ReqCreateRoom(const std::string& title);
    void ReqGetChannels(int type);
    void ReqUserCurrency(unsigned userId);
    void ReqUserFollowInfo();

    // Settings for tests and tools.
    void SetScheduler(Poster post, Canceller cancel);
    // Milliseconds of a steady clock (tests put in their own; null: the system's).
    void SetClock(std::function<int64_t()> nowMs);
    CReconnectSchedule& Schedule() { return m_schedule; }
    // The endpoints to connect to (default: the run's set); not owned.
    void SetEndpoints(const ManagerNS::CEndpointSet* endpoints) { m_endpoints = endpoints; }
    bool IsReconnectAllowed() const { return m_allowed; }
    bool IsReconnectPending() const { return m_pending != nullptr; }

private:
    CZVPrimaryTcpAction();
    ~CZVPrimaryTcpAction();

    void __ConnectToHost();
    void __ReconnectToHost();
    void __TryReconnect();
    void __Send(unsigned char command, const google::protobuf::MessageLite& message);
    // The login frame; empty when it cannot be built.
    static std::vector<char> __BuildLogin(const std::string& code, const std::string& token);
    const ManagerNS::CEndpointSet& __Endpoints() const;

    unsigned m_ip = 0;
    unsigned short m_port = 0;
    void* m_pending = nullptr;
    // Set by OnDisconnected: the pending reconnect closes even a connection that is up.
    bool m_replaceConnection = false;
    CReconnectSchedule m_schedule;
    bool m_allowed = true;
    Poster m_post;
    Canceller m_cancel;
    std::function<int64_t()> m_nowMs;
    // When the connection last came up; -1 while none is up.
    int64_t m_connectedAtMs = -1;
    const ManagerNS::CEndpointSet* m_endpoints = nullptr;
    // A sign-in asked for while the connection was down.
    bool m_keptLogin = false;
    std::string m_keptCode;
    std::string m_keptToken;
};
}  // namespace NetNS
