// Chat throughput below the windows, against the service lab: the lab's
// audience says 100,000 lines in one channel as fast as it can, and two
// members of that channel receive the same frames at the same time:
//   Client: the program's own road (channel connection, router, the chat
//           processor parsing on the I/O thread, the "ui" queue, the channel
//           manager attaching the sender, the PublicChat event on the GUI
//           thread), counted by a subscriber of the event.
//   Peer:   a plain blocking socket on a thread of its own that cuts the same
//           frames and parses each chat line, with no posting.
// Both are timed from the moment the burst is asked for to their 100,000th
// line; the first of the two to have its 100,000th ends the burst. The
// argument is the rate the audience is asked for (lines a second). Reported:
// lines per second of each, their ratio, the resident set of the program
// before and after the burst and its peak growth while the burst came in, and, for reference, the cut and parse of the
// captured frames from memory alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ZVLChannelC2SProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kLines = 100000;
constexpr int kChannel = 500002;  // the own user is a viewer there
constexpr unsigned char kChatCommand = 48;
constexpr unsigned char kJoinResultCommand = 3;
constexpr size_t kCaptureBytes = size_t(kLines) * 512;

corvane::test::LabProcess& Lab()
{
    static corvane::test::LabProcess lab;
    return lab;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A figure of /proc/self/status in KiB: "VmRSS:" the resident set now,
// "VmHWM:" its peak.
long StatusKb(const char* field = "VmRSS:")
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line))
    {
        if (line.compare(0, length, field) == 0)
            return std::strtol(line.c_str() + length, nullptr, 10);
    }
    return -1;
}

long RssKb()
{
    return StatusKb();
}

// Starts the peak resident set afresh from the current one.
void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs the Qt loop (the "ui" queue) until done() or the limit.
bool Pump(const std::function<bool()>& done, int limitMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Counts the PublicChat events, on the thread that raises them.
struct CChatCounter
{
    void ProcessPublicChat(const chatDataWrapperPtr_t& chat)
    {
        if (!chat || !chat->GetSender())
            return;
        if (++count == kLines)
            lastAt = Clock::now();
    }
    int count = 0;
    Clock::time_point lastAt;
    NotifyNS::CPublicChatNotify<CChatCounter> notify{this};
};

// Cuts frames out of a byte stream; calls onFrame(command, body, bodyLength).
template <class OnFrame>
size_t CutFrames(const char* data, size_t length, OnFrame&& onFrame)
{
    size_t at = 0;
    while (length - at >= 5)
    {
        uint32_t frameLength = 0;
        std::memcpy(&frameLength, data + at, 4);
        if (frameLength == 0 || length - at - 4 < frameLength)
            break;
        onFrame(static_cast<unsigned char>(data[at + 4]), data + at + 5, static_cast<int>(frameLength - 1));
        at += 4 + frameLength;
    }
    return at;
}

// The peer: joins the channel on a plain socket, then reads, cuts and parses.
class CPeer
{
public:
    bool Join(int port, const std::string& token)
    {
        // The capture buffer is written through now, so the burst adds nothing
        // to this process's resident set on the peer's account.
        m_captured.assign(kCaptureBytes, '\0');
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        ZVLChn::C2S::JoinChannel join;
        join.set_token(token);
        join.set_channelid(kChannel);
        join.set_version(10000);
        join.set_clienttype(11);
        std::string body;
        join.SerializePartialToString(&body);
        const uint32_t length = static_cast<uint32_t>(body.size() + 1);
        std::string frame(reinterpret_cast<const char*>(&length), 4);
        frame += static_cast<char>(1);
        frame += body;
        if (write(m_fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return false;
        m_thread = std::thread([this] { __Read(); });
        return true;
    }
    ~CPeer()
    {
        m_stop = true;
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }

    void StartCounting(Clock::time_point start)
    {
        m_start = start;
        m_counting = true;
    }
    bool Joined() const { return m_joined; }
    int Lines() const { return m_lines; }
    bool Done() const { return m_done; }
    double SecondsToLast() const { return Seconds(m_lastAt - m_start); }
    // The chat frames counted, as they came off the socket (length prefix included).
    const char* Captured() const { return m_captured.data(); }
    size_t CapturedSize() const { return m_capturedSize; }

private:
    void __Read()
    {
        std::string pending;
        char buffer[1 << 16];
        while (!m_stop)
        {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(got));
            const char* base = pending.data();
            const size_t used = CutFrames(base, pending.size(),
                                          [&](unsigned char command, const char* body, int bodyLength)
                                          {
                                              if (command == kJoinResultCommand)
                                                  m_joined = true;
                                              if (command != kChatCommand || !m_counting || m_done)
                                                  return;
                                              ZVLChn::S2C::RecvPublicChat chat;
                                              if (!chat.ParseFromArray(body, bodyLength))
                                                  return;
                                              const size_t size = static_cast<size_t>(bodyLength) + 5;
                                              if (m_capturedSize + size <= m_captured.size())
                                              {
                                                  std::memcpy(&m_captured[m_capturedSize], body - 5, size);
                                                  m_capturedSize += size;
                                              }
                                              if (++m_lines == kLines)
                                              {
                                                  m_lastAt = Clock::now();
                                                  m_done = true;
                                                  // The burst ends here (the lab may have a
                                                  // tick's worth more on its way).
                                                  Lab().Control("POST", "/control/audience",
                                                                R"({"chat_per_second":0})");
                                              }
                                          });
            pending.erase(0, used);
        }
    }

    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_joined{false};
    std::atomic<bool> m_counting{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_lines{0};
    Clock::time_point m_start;
    Clock::time_point m_lastAt;
    std::string m_captured;
    size_t m_capturedSize = 0;
};

std::string LoadUserToken()
{
    std::string reply;
    Lab().Control("POST", "/control/users/load", R"({"count":1})", &reply);
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (!doc.IsObject() || !doc.HasMember("users") || doc["users"].Empty())
        return std::string();
    return doc["users"][0]["channel_token"].GetString();
}

// Signs in as the broadcaster and joins the channel as a viewer.
bool Setup(std::string& error)
{
    static bool done = false;
    static bool ok = false;
    if (done)
        return ok;
    done = true;
    static testsupport::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    ::setenv("CORVANE_ENDPOINTS", Lab().EndpointsFile().c_str(), 1);
    AppStartupSetting().bLabTest = true;
    Lab().Control("POST", "/control/audience",
                  R"({"viewers":5,"chat_per_second":0,"gifts_per_second":0,"flowers_per_second":0,)"
                  R"("churn_per_second":0,"follows_per_second":0})");
    ProcessorNS::RegisterProcessors();
    ManagerNS::CChannelManager* manager = ManagerNS::CChannelManager::Instance();
    manager->Init();
    ManagerNS::CLoginManager::Instance()->Init();
    NetNS::CZVPrimaryTcpAction::Instance()->Init();
    if (!Pump([] { return NetNS::CZVPrimaryTcp::Instance()->IsConnected(); }, 20000))
    {
        error = "no authentication connection";
        return false;
    }
    ManagerNS::CLoginManager::Instance()->LoginWithQELcode(Lab().SignInCode(100001));
    std::vector<channelInfoWrapperPtr_t> lobby;
    if (!Pump(
            [&]
            {
                lobby.clear();
                manager->GetChannelList(lobby);
                return ManagerNS::CLoginManager::Instance()->IsLoggedIn() && !lobby.empty();
            },
            20000))
    {
        error = "no sign-in or lobby list";
        return false;
    }
    for (const channelInfoWrapperPtr_t& channel : lobby)
    {
        if (channel->GetChannelId() == kChannel)
            manager->JoinChannel_0(channel);
    }
    if (!Pump([&] { return manager->IsInChannel() && manager->GetOnlineUserCount() >= 5; }, 20000))
    {
        error = "no join";
        return false;
    }
    ok = true;
    return true;
}

void BM_ChatBurstToPublicChatEvent(benchmark::State& state)
{
    std::string error;
    if (!Setup(error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
    {
        CPeer peer;
        if (!peer.Join(Lab().ChannelPort(), LoadUserToken()) || !Pump([&] { return peer.Joined(); }, 20000))
        {
            state.SkipWithError("peer did not join");
            break;
        }
        Pump([] { return false; }, 200);  // the join's own frames handled
        CChatCounter counter;
        const long rssBefore = RssKb();
        ResetPeakRss();
        const Clock::time_point start = Clock::now();
        peer.StartCounting(start);
        Lab().Control("POST", "/control/audience",
                      "{\"chat_per_second\":" + std::to_string(state.range(0)) + "}");
        const bool all = Pump([&] { return counter.count >= kLines; }, 120000);
        // The burst ends at whichever side has its 100,000th line first: the
        // lab has then sent them all to both.
        Lab().Control("POST", "/control/audience", R"({"chat_per_second":0})");
        if (!all || !Pump([&] { return peer.Done(); }, 60000))
        {
            state.SkipWithError("the burst did not arrive");
            break;
        }
        // The peak while the burst was being read: what queued up at worst.
        const long rssPeak = StatusKb("VmHWM:");
        const double clientSeconds = Seconds(counter.lastAt - start);
        const double peerSeconds = peer.SecondsToLast();
        state.SetIterationTime(clientSeconds);
        // Whatever the lab sent past the count is handled before the resident
        // set is read again: until no line arrived for 300 ms.
        for (int seen = -1; seen != counter.count;)
        {
            seen = counter.count;
            Pump([] { return false; }, 300);
        }
        const long rssAfter = RssKb();

        // The captured frames cut and parsed from memory, no socket.
        const auto parseStart = Clock::now();
        int parsed = 0;
        CutFrames(peer.Captured(), peer.CapturedSize(),
                  [&](unsigned char, const char* body, int bodyLength)
                  {
                      ZVLChn::S2C::RecvPublicChat chat;
                      parsed += chat.ParseFromArray(body, bodyLength) ? 1 : 0;
                  });
        const double parseSeconds = Seconds(Clock::now() - parseStart);

        state.counters["client_lines_per_s"] = kLines / clientSeconds;
        state.counters["peer_lines_per_s"] = kLines / peerSeconds;
        state.counters["client_to_peer"] = peerSeconds / clientSeconds;
        state.counters["memory_parse_lines_per_s"] = parsed / parseSeconds;
        state.counters["rss_before_kb"] = static_cast<double>(rssBefore);
        state.counters["rss_after_kb"] = static_cast<double>(rssAfter);
        state.counters["rss_growth_kb"] = static_cast<double>(rssAfter - rssBefore);
        state.counters["rss_peak_growth_kb"] = static_cast<double>(rssPeak - rssBefore);
        state.counters["client_lines_total"] = counter.count;
    }
}
// The lab's audience as fast as it can say lines, then paced at 150,000 a second.
BENCHMARK(BM_ChatBurstToPublicChatEvent)
    ->Arg(1000000)
    ->Arg(150000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
}  // namespace
