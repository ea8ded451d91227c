// Lab capacity: 1,000 raw clients in one channel while the simulated audience
// says 200 lines a second (200,000 frames a second out of the lab). Reported:
// frames delivered per second, whether every line reached every client, the
// lab's CPU in cores, and the lab's CPU per frame as a ratio to a plain
// loopback fan-out (one thread writing the same frames to 1,000 sockets) run
// in the same program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ZVLChannelC2SProtocol.pb.h"
#include "support/LabProcess.h"

namespace
{
constexpr int kClients = 1000;
constexpr double kLinesPerSecond = 200;
constexpr int kSeconds = 5;
// The channel every client joins, and the room whose chat_lines entry is read back after the run.
constexpr int kChannel = 500001;
// The command byte that Receivers counts as one delivered chat line; the peer benchmark also
// builds its frames with it.
constexpr std::uint8_t kChatCommand = 48;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Builds the wire layout: a 4-byte length in host byte order, then the command byte, then the
// body. The length counts the command byte plus the body, so a 125-byte body gives length 126 and
// a 130-byte frame.
std::string Frame(std::uint8_t command, const std::string& body)
{
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 1);
    std::string frame(reinterpret_cast<const char*>(&length), 4);  // little-endian host
    frame += static_cast<char>(command);
    return frame + body;
}

// The receiving side: many sockets read through one epoll set; frames are cut
// and counted by command.
class Receivers
{
public:
    // One epoll set is shared by every socket added later; the destructor closes all of them
    // together with the set.
    Receivers() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {}
    ~Receivers()
    {
        for (int fd : m_fds) close(fd);
        close(m_epoll);
    }

    // Makes the socket non-blocking so that Pump's read loop ends when the socket is empty instead
    // of stalling. The epoll tag is the socket's position in m_fds, and the four per-socket
    // vectors grow together, so that one index addresses all of them.
    void Add(int fd)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(m_fds.size());
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        m_fds.push_back(fd);
        m_pending.emplace_back();
        m_chats.push_back(0);
        m_joined.push_back(0);
    }

    // Reads what arrives for up to ms; returns the bytes read.
    std::size_t Pump(int ms)
    {
        // Level-triggered wait for at most 256 ready sockets. A socket that is still ready beyond
        // that count is reported again on the next call. Each ready socket is read until read
        // returns 0 or -1, and every chunk is handed to __Cut.
        std::size_t total = 0;
        epoll_event events[256];
        const int n = epoll_wait(m_epoll, events, 256, ms);
        char buffer[65536];
        for (int i = 0; i < n; ++i)
        {
            const std::uint32_t index = events[i].data.u32;
            while (true)
            {
                const ssize_t got = read(m_fds[index], buffer, sizeof buffer);
                if (got <= 0)
                    break;
                total += static_cast<std::size_t>(got);
                __Cut(index, buffer, static_cast<std::size_t>(got));
            }
        }
        return total;
    }

    // Pumps until nothing arrived for quietMs (at most limitMs in all).
    void Drain(int quietMs, int limitMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        auto lastData = Clock::now();
        // Stops at limitMs, or once quietMs passes with no bytes. Each Pump waits up to 20 ms, so
        // quiet is detected in steps of about 20 ms.
        while (Clock::now() < end && Clock::now() - lastData < std::chrono::milliseconds(quietMs))
        {
            if (Pump(20) > 0)
                lastData = Clock::now();
        }
    }

    std::uint64_t Chats() const
    {
        std::uint64_t sum = 0;
        for (std::uint64_t c : m_chats) sum += c;
        return sum;
    }
    // Minimum chat count over all clients. It starts from the largest value and returns 0 when
    // there are no clients.
    std::uint64_t FewestChats() const
    {
        std::uint64_t least = ~0ull;
        for (std::uint64_t c : m_chats) least = std::min(least, c);
        return m_chats.empty() ? 0 : least;
    }
    // Counts clients that received at least one command-3 frame, not the frames themselves.
    std::size_t Joined() const
    {
        std::size_t count = 0;
        for (int j : m_joined) count += j > 0 ? 1 : 0;
        return count;
    }
    const std::vector<int>& Fds() const { return m_fds; }

private:
    // Appends the chunk to this socket's leftover bytes, then consumes whole frames. A frame needs
    // 5 bytes to be inspected and 4 + length bytes to be complete. For example, 200 pending bytes
    // made of a 130-byte frame and 70 bytes of a longer one: the first frame is counted, the loop
    // breaks on the second, and 130 bytes are erased, keeping the partial 70.
    void __Cut(std::uint32_t index, const char* data, std::size_t length)
    {
        std::string& pending = m_pending[index];
        pending.append(data, length);
        std::size_t at = 0;
        while (pending.size() - at >= 5)
        {
            std::uint32_t frameLength = 0;
            std::memcpy(&frameLength, pending.data() + at, 4);
            if (pending.size() - at < 4 + static_cast<std::size_t>(frameLength))
                break;
            const auto command = static_cast<std::uint8_t>(pending[at + 4]);
            if (command == kChatCommand)
                ++m_chats[index];
            else if (command == 3)
                ++m_joined[index];
            at += 4 + frameLength;
        }
        pending.erase(0, at);
    }

    int m_epoll;
    std::vector<int> m_fds;
    std::vector<std::string> m_pending;
    std::vector<std::uint64_t> m_chats;
    std::vector<int> m_joined;
};

// Blocking connect to the loopback address; returns -1 when the connection is refused.
int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// CPU seconds (user + system) a process has used so far.
double ProcessCpu(pid_t pid)
{
    // Reads the whole /proc stat line. Parsing starts after the last ')' so that a command name
    // containing spaces or parentheses cannot shift the fields. The +2 skips ") " to land on field
    // 3; the loop skips fields 3 to 13, leaving utime and stime in clock ticks.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of the calling thread only; the peer calls it from inside its sender thread.
double ThreadCpu()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// 1,000 clients and their server ends (the peer holds both) need more than the
// usual 1,024 descriptors; the lab child inherits the raised limit.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft limit to min(hard limit, 8192) but never lowers a soft limit that is already
    // higher.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Filled by the lab run, read by the peer run for the ratio.
double g_labCpuPerFrame = 0;

void BM_LabAudienceFanOut(benchmark::State& state)
{
    RaiseDescriptorLimit();
    for (auto _ : state)
    {
        corvane::test::LabProcess::Options options;
        // All the listed rates are zero and keepalive is long; the chat load is switched on later
        // through /control/audience.
        options.extraArgs = {"--viewers", "50", "--chat-rate", "0", "--gift-rate", "0", "--flower-rate", "0",
                             "--churn-rate", "0", "--follow-rate", "0", "--keepalive-ms", "600000"};
        corvane::test::LabProcess lab(options);
        std::string reply;
        // The reply is expected to hold a users array whose entries carry channel_token; each
        // entry gets its own connection.
        if (lab.Control("POST", "/control/users/load", "{\"count\":" + std::to_string(kClients) + "}", &reply) != 200)
        {
            state.SkipWithError("no load users");
            return;
        }
        rapidjson::Document users;
        users.Parse(reply.c_str());

        Receivers clients;
        for (const auto& user : users["users"].GetArray())
        {
            const int fd = ConnectLoopback(lab.ChannelPort());
            if (fd < 0)
            {
                state.SkipWithError("connect failed");
                return;
            }
            ZVLChn::C2S::JoinChannel join;
            join.set_token(user["channel_token"].GetString());
            join.set_channelid(kChannel);
            join.set_version(10000);
            join.set_clienttype(11);
            // Join requests use command 1. Pump(0) after each connect drains replies as they come,
            // so they do not pile up in 1,000 socket buffers before the final Drain.
            const std::string frame = Frame(1, join.SerializePartialAsString());
            if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            {
                state.SkipWithError("join not sent");
                return;
            }
            clients.Add(fd);
            clients.Pump(0);
        }
        // Waits until join traffic has been quiet for a second, at most two minutes, then requires
        // every client to have seen a command-3 frame.
        clients.Drain(1000, 120000);
        if (clients.Joined() != static_cast<std::size_t>(kClients))
        {
            state.SkipWithError("not every client joined");
            return;
        }

        const double cpuBefore = ProcessCpu(lab.Pid());
        const auto start = Clock::now();
        lab.Control("POST", "/control/audience", "{\"chat_per_second\":" + std::to_string(kLinesPerSecond) + "}");
        while (Clock::now() - start < std::chrono::seconds(kSeconds)) clients.Pump(20);
        lab.Control("POST", "/control/audience", "{\"chat_per_second\":0}");
        const auto stopped = Clock::now();
        clients.Drain(1000, 60000);
        const double cpuAfter = ProcessCpu(lab.Pid());
        // Elapsed ends when the audience stops and excludes the drain; it is the reported
        // iteration time.
        const double elapsed = Seconds(stopped - start);

        lab.Control("GET", "/control/rooms", "", &reply);
        rapidjson::Document rooms;
        rooms.Parse(reply.c_str());
        // Stays 0 if no room with kChannel's id is listed.
        double lines = 0;
        for (const auto& room : rooms["rooms"].GetArray())
        {
            if (room["id"].GetInt() == kChannel)
                lines = room["chat_lines"].GetDouble();
        }
        const double delivered = static_cast<double>(clients.Chats());
        const double labCpu = cpuAfter - cpuBefore;
        state.SetIterationTime(elapsed);
        state.counters["lines_said"] = lines;
        state.counters["frames_delivered"] = delivered;
        state.counters["frames_per_s"] = delivered / elapsed;
        // Is 1 only when the least-served client got as many chats as lines were said and the
        // total equals lines times kClients. For example, 1,000 lines give 1,000,000 frames.
        state.counters["every_line_to_every_client"] =
            static_cast<double>(clients.FewestChats()) == lines && delivered == lines * kClients ? 1 : 0;
        state.counters["lab_cpu_cores"] = labCpu / Seconds(Clock::now() - start);
        state.counters["lab_cpu_us_per_frame"] = delivered > 0 ? labCpu / delivered * 1e6 : 0;
        // Kept for the peer benchmark, which runs later in the same process; it stays 0 if this
        // run skipped, and then the peer reports a ratio of 0.
        g_labCpuPerFrame = delivered > 0 ? labCpu / delivered : 0;
    }
}

// The peer: one thread writes frames of the lab's chat size to 1,000 loopback
// sockets at the same pace; its CPU per frame is what the plain fan-out costs.
void BM_LoopbackFanOutPeer(benchmark::State& state)
{
    RaiseDescriptorLimit();
    for (auto _ : state)
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 in the zeroed address lets the kernel choose a port, which getsockname reads
        // back.
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, kClients);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        Receivers clients;
        std::vector<int> senders;
        for (int i = 0; i < kClients; ++i)
        {
            // Each connect completes through the listen backlog, so the accept right after it
            // returns that connection's server end.
            clients.Add(ConnectLoopback(ntohs(address.sin_port)));
            senders.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            const int one = 1;
            // Disables Nagle batching on each sending end so that every 130-byte frame is sent at
            // once.
            setsockopt(senders.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        close(listener);
        // A chat frame of the size the lab sends (command 48, ~130 bytes).
        const std::string frame = Frame(kChatCommand, std::string(125, 'x'));
        std::atomic<std::uint64_t> sent{0};
        double senderCpu = 0;
        const auto start = Clock::now();
        std::thread sender(
            [&]
            {
                const double before = ThreadCpu();
                // A 5 ms step. Advancing next by fixed steps keeps the pace from drifting with
                // send time: 200 rounds a second to 1,000 sockets make 200,000 frames a second.
                const auto step = std::chrono::duration<double>(1.0 / kLinesPerSecond);
                auto next = Clock::now();
                while (Clock::now() - start < std::chrono::seconds(kSeconds))
                {
                    for (int fd : senders) send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
                    // Counts frames handed to send; this count is the divisor for the CPU per
                    // frame.
                    sent += senders.size();
                    next += std::chrono::duration_cast<Clock::duration>(step);
                    std::this_thread::sleep_until(next);
                }
                senderCpu = ThreadCpu() - before;
            });
        while (Clock::now() - start < std::chrono::seconds(kSeconds)) clients.Pump(20);
        sender.join();
        const auto stopped = Clock::now();
        clients.Drain(500, 30000);
        for (int fd : senders) close(fd);
        const double delivered = static_cast<double>(clients.Chats());
        const double elapsed = Seconds(stopped - start);
        state.SetIterationTime(elapsed);
        state.counters["frames_delivered"] = delivered;
        state.counters["frames_per_s"] = delivered / elapsed;
        state.counters["peer_cpu_cores"] = senderCpu / elapsed;
        state.counters["peer_cpu_us_per_frame"] = sent > 0 ? senderCpu / static_cast<double>(sent) * 1e6 : 0;
        const double peerPerFrame = sent > 0 ? senderCpu / static_cast<double>(sent) : 0;
        // Lab CPU per frame over peer CPU per frame; 0 when either side has nothing to divide.
        state.counters["lab_to_peer_cpu_per_frame"] = peerPerFrame > 0 ? g_labCpuPerFrame / peerPerFrame : 0;
    }
}

// One iteration each, timed by the value passed to SetIterationTime rather than by the benchmark
// loop.
BENCHMARK(BM_LabAudienceFanOut)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LoopbackFanOutPeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();
