// Sign-in latency against the service lab over loopback TLS, 200 runs each:
//   Client: from Create+Connect of the authentication connection to the
//           "logged in" event (TLS handshake, the code login asked for while
//           the connection comes up, "connected", the reply handed to the GUI
//           thread, the session stored, the login history written, the
//           requests after the sign-in queued).
//   Bare:   a Boost.Asio + OpenSSL client doing the TCP connect, the TLS
//           handshake (verifying the lab's certificate) and one login
//           request/reply round trip with the same frame.
// The two run in turns (which goes first alternates), so both meet a lab of
// the same age: the lab rewrites its session file on every login and gets
// slower with every sign-in. Reported: the medians and p99 of both in
// microseconds and the ratio of the medians; a fresh login code per run is
// fetched outside the timed part.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/Packet.h"
#include "src/logic/network/ZVPacketRouter.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/BaseProtocolProcessor.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"

namespace
{
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 200;

corvane::test::LabProcess& Lab()
{
    static corvane::test::LabProcess lab;
    return lab;
}

std::string g_code;
// Phases of the last run, for the breakdown counters.
Clock::time_point g_connectedAt, g_replyAt;
std::atomic<bool> g_loggedIn{false};
// The loop the client's run waits in; the "logged in" event ends it.
QEventLoop* g_waiting = nullptr;

// What the connection's processors hand on for this road: the code login is
// asked for while the connection comes up, "connected" goes to the login
// manager on the GUI thread; the login reply goes to the session and the
// login manager.
struct CConnected : ProcessorNS::IPacketProcessor
{
    void Process(const char*, int) override
    {
        g_connectedAt = Clock::now();
        AppTaskManager().UICall([] { ManagerNS::CLoginManager::Instance()->OnAuthConnected(); });
    }
};
struct CLogin : ProcessorNS::CBaseProtocolProcessorT<ZVLAuth::S2C::TolvaneLoginReply>
{
    void ProcessLogic(boost::shared_ptr<ZVLAuth::S2C::TolvaneLoginReply> reply) override
    {
        if (reply->userid() == 0)
            return;
        g_replyAt = Clock::now();
        ManagerNS::CMyInfoManager::Instance()->OnLogin(*reply);
        ManagerNS::CLoginManager::Instance()->OnLogin();
    }
};

struct CLoginSubscriber
{
    void ProcessKestovaLogin()
    {
        g_loggedIn = true;
        if (g_waiting != nullptr)
            g_waiting->quit();
    }
    NotifyNS::CKestovaLoginNotify<CLoginSubscriber> notify{this};
};

double Median(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    return micros.empty() ? 0 : micros[micros.size() / 2];
}

void Report(benchmark::State& state, const std::string& prefix, std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    state.counters[prefix + "median_us"] = micros[micros.size() / 2];
    state.counters[prefix + "p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The lab drops nothing here, but a write to a closed socket must not end the run.
    signal(SIGPIPE, SIG_IGN);
    static testsupport::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    ::setenv("CORVANE_ENDPOINTS", Lab().EndpointsFile().c_str(), 1);
    AppStartupSetting().bLabTest = true;
    static CConnected connected;
    static CLogin login;
    NetNS::CZVPacketRouter::Instance()->Register(235, &connected);
    NetNS::CZVPacketRouter::Instance()->Register(9, &login);
}

// One sign-in of the program's road; false when it did not complete.
bool ClientSignIn(double& us, double& toConnected, double& toReply)
{
    NetNS::CZVPrimaryTcpAction* action = NetNS::CZVPrimaryTcpAction::Instance();
    g_code = Lab().SignInCode(100001);
    g_loggedIn = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto start = Clock::now();
    action->Init();
    ManagerNS::CLoginManager::Instance()->LoginWithQELcode(g_code);
    // The GUI thread sleeps until the event (or the limit): a timed
    // processEvents in a loop would keep it spinning instead.
    if (!g_loggedIn)
    {
        g_waiting = &loop;
        deadline.start(20000);
        loop.exec();
        g_waiting = nullptr;
    }
    const auto end = Clock::now();
    action->Stop();
    if (!g_loggedIn)
        return false;
    us = std::chrono::duration<double, std::micro>(end - start).count();
    toConnected = std::chrono::duration<double, std::micro>(g_connectedAt - start).count();
    toReply = std::chrono::duration<double, std::micro>(g_replyAt - start).count();
    return true;
}

// The bare client: connect, handshake, one login round trip.
class CBareClient
{
public:
    CBareClient() : m_ctx(asio::ssl::context::tls_client)
    {
        SSL_CTX_set_min_proto_version(m_ctx.native_handle(), TLS1_2_VERSION);
        m_ctx.load_verify_file(Lab().CaFile());
        m_ctx.set_verify_mode(asio::ssl::verify_peer);
    }

    // us: the whole sign-in; roundTripUs: from the handshake's end to the reply.
    bool SignIn(double& us, double& roundTripUs)
    {
        const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"),
                                             static_cast<unsigned short>(Lab().AuthPort()));
        ZVLAuth::C2S::TolvaneLoginInfo login;
        login.set_code(Lab().SignInCode(100001));
        login.set_appid("74442");
        login.set_redirecturl("qel10088://");
        login.set_clienttype(11);
        login.set_softwareversion(200);
        login.set_machineid("jaukn-unzuvtm-tr");
        std::vector<char> frame;
        NetNS::CPacket(9, &login).Serialize(frame);
        const auto start = Clock::now();
        asio::ssl::stream<asio::ip::tcp::socket> stream(m_io, m_ctx);
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
        stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
        stream.lowest_layer().connect(server);
        stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true));
        stream.handshake(asio::ssl::stream_base::client);
        const auto handshaken = Clock::now();
        asio::write(stream, asio::buffer(frame));
        uint32_t length = 0;
        asio::read(stream, asio::buffer(&length, 4));
        std::vector<char> body(length);
        asio::read(stream, asio::buffer(body));
        const auto end = Clock::now();
        ZVLAuth::S2C::TolvaneLoginReply reply;
        boost::system::error_code ignored;
        stream.lowest_layer().close(ignored);
        if (body.empty() || body[0] != 9 ||
            !reply.ParseFromArray(body.data() + 1, static_cast<int>(body.size() - 1)) ||
            reply.userid() != 100001)
            return false;
        us = std::chrono::duration<double, std::micro>(end - start).count();
        roundTripUs = std::chrono::duration<double, std::micro>(end - handshaken).count();
        return true;
    }

private:
    asio::io_context m_io;
    asio::ssl::context m_ctx;
};

// The client and the bare client in turns; the iteration time is the client's.
void BM_SignIn(benchmark::State& state)
{
    Setup();
    CLoginSubscriber subscriber;
    CBareClient bare;
    std::vector<double> client, bareMicros, toConnected, toReply, connectedToReply, bareRoundTrip;
    bool clientFirst = false;
    for (auto _ : state)
    {
        double clientUs = 0, bareUs = 0, connectedUs = 0, replyUs = 0, roundTripUs = 0;
        clientFirst = !clientFirst;
        bool ok = true;
        if (clientFirst)
            ok = ClientSignIn(clientUs, connectedUs, replyUs) && bare.SignIn(bareUs, roundTripUs);
        else
            ok = bare.SignIn(bareUs, roundTripUs) && ClientSignIn(clientUs, connectedUs, replyUs);
        if (!ok)
        {
            state.SkipWithError("no sign-in");
            break;
        }
        client.push_back(clientUs);
        bareMicros.push_back(bareUs);
        toConnected.push_back(connectedUs);
        toReply.push_back(replyUs);
        connectedToReply.push_back(replyUs - connectedUs);
        bareRoundTrip.push_back(roundTripUs);
        state.SetIterationTime(clientUs / 1e6);
    }
    Report(state, "client_", client);
    Report(state, "bare_", bareMicros);
    state.counters["client_connected_median_us"] = Median(toConnected);
    state.counters["client_reply_median_us"] = Median(toReply);
    // The login round trip alone: the client's from its I/O thread's
    // "connected" to the reply on the GUI thread, the bare one's from the
    // handshake's end to the reply read.
    state.counters["client_connected_to_reply_median_us"] = Median(connectedToReply);
    state.counters["bare_round_trip_median_us"] = Median(bareRoundTrip);
    if (!bareMicros.empty())
        state.counters["client_to_bare"] = Median(client) / Median(bareMicros);
}

// What building one TLS client costs (its own TLS context with the system's CA
// store); the connection builds one for each slot it dials.
void BM_TlsClientConstruct(benchmark::State& state)
{
    for (auto _ : state)
    {
        ORLUTIL::STcpClient client;
        benchmark::DoNotOptimize(&client);
    }
}

BENCHMARK(BM_TlsClientConstruct)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignIn)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace
