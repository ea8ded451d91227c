#pragma once
// A receiving RTMP peer for the engine's tests: `ffmpeg -listen 1` on a
// loopback port, copying what it receives into an FLV file. Started and ended
// by process id; the port is free when chosen and checked to be listening
// (in /proc/net/tcp) before Start returns.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace streamtest
{
inline bool HaveProgram(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A loopback port nobody listens on, below the system's ephemeral range: a
// publisher that keeps redialling a closed port in that range can be given
// that very port as its own source and connect to itself, which then holds
// the port a peer is about to listen on again.
inline int FreeLoopbackPort()
{
    int first = 32768;
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        int low = 0;
        if (range >> low && low > 2048)
            first = low;
    }
    static unsigned next = static_cast<unsigned>(::getpid()) * 7919u;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const int port = 1024 + static_cast<int>(next++ * 2654435761u % static_cast<unsigned>(first - 1024));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

// True when `pid` itself holds a socket on `port` that listens or that it
// accepted there (another process's listener on a port chosen at the same
// moment does not count). ffmpeg stops listening once it accepted its one
// publisher, and a publisher that keeps retrying gets in between two looks.
inline bool IsServing(int port, pid_t pid)
{
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::vector<std::string> inodes;
    while (std::getline(tcp, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const bool listening = state == "0A", established = state == "01";
        if ((listening || established) && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            inodes.push_back("socket:[" + inode + "]");
    }
    if (inodes.empty())
        return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, std::filesystem::directory_options::skip_permission_denied))
    {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        for (const auto& inode : inodes)
            if (!ec && target == inode)
                return true;
    }
    return false;
}

// This process's TCP socket connected to the loopback `port`, or -1.
int SocketConnectedTo(int port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

// Runs a program, its standard error going to `errorFile` when one is named;
// answers its pid or -1. It gets none of this process's outputs or other
// descriptors: a peer left behind by a test that died must not hold the test
// runner's output open.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& errorFile = std::string())
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits up to `limit` for the process to end; true when it did.
inline bool WaitExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// True when the process is stopped by a signal ("T" in /proc/<pid>/stat).
inline bool IsStopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');  // the state follows the parenthesised name
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'T';
}

class RtmpPeer
{
public:
    ~RtmpPeer() { Kill(); }

    // The socket receive buffer in bytes asked of the peer (0: the system's);
    // a small one makes a stalled peer block the publisher soon.
    int receiveBuffer = 0;

    // Listens on `port` for rtmp://127.0.0.1:port/<app>/<stream>, recording to
    // `output`; its messages (what the publisher asked for among them) go to
    // `logFile` when one is named.
    bool Start(int port, const std::string& output, const std::string& logFile = std::string(),
               const std::string& app = "live", const std::string& stream = "stream")
    {
        std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel",
                                      logFile.empty() ? "error" : "info", "-y", "-listen", "1"};
        if (receiveBuffer > 0)
            args.insert(args.end(), {"-recv_buffer_size", std::to_string(receiveBuffer)});
        args.insert(args.end(), {"-i", "rtmp://127.0.0.1:" + std::to_string(port) + "/" + app + "/" + stream, "-c",
                                 "copy", "-f", "flv", output});
        m_pid = Spawn(args, logFile);
        if (m_pid <= 0)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            if (IsServing(port, m_pid))
                return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_pid = -1;  // could not listen there (taken meanwhile)
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // As Start, on a free port chosen here; tries another port when the chosen
    // one was taken by another program between the choice and the listen.
    bool StartOnFreePort(int& port, const std::string& output, const std::string& logFile = std::string())
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            port = FreeLoopbackPort();
            if (Start(port, output, logFile))
                return true;
            Kill();
        }
        return false;
    }
    // After the publisher left, ffmpeg finishes the file and ends by itself.
    bool WaitFinished(std::chrono::milliseconds limit)
    {
        if (m_pid <= 0)
            return true;
        const bool done = WaitExit(m_pid, limit);
        if (done)
            m_pid = -1;
        return done;
    }
    // A stalled peer: the process stops (and reads nothing) until Resume.
    // Back once it has stopped, so that it reads nothing after this returns.
    void Pause()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGSTOP);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!IsStopped(m_pid) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Resume()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        WaitExit(m_pid, std::chrono::seconds(10));
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// ffprobe's "key=value" lines for the streams and the duration of a file.
inline std::string Probe(const std::string& file)
{
    const std::string command = "ffprobe -v error -show_entries stream=codec_name,width,height:format=duration "
                                "-of default=noprint_wrappers=1 '" +
                                file + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[512];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}
}  // namespace streamtest
