// The local web server over raw sockets: what it serves, what it refuses, where
// it listens and how quickly it stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "src/GUI/src/log/Logger.h"
#include "platform/webserver/StaticWebServer.h"
#include "src/logic/main/WebServer.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "tests/support/BuiltFile.h"

namespace
{
using ManagerNS::CWebServer;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Returns a connected blocking socket, or -1 when the connect fails, so a negative result means
// nothing accepted at that address and port; ListensOnTheLoopbackAddressOnly relies on exactly
// that.
int Connect(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    // On a refused connect the socket is closed here, so the -1 path never leaves a descriptor
    // open.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the buffer, so it loops until every byte is out; MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of a SIGPIPE that would end the test
// process.
void SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A fatal assertion here leaves only this helper; the calling test goes on and fails at
        // its own checks.
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Reads until the peer closes, or until `until` appears, within 10 s.
std::string Receive(int fd, const std::string& until = std::string())
{
    std::string in;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms poll lets the loop check the deadline often; a time-out or a poll error
        // simply retries until the 10 s run out.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv returns 0 when the server has closed, which is how a Connection: close answer ends
        // the read.
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
        // The whole collected text is searched each time, so a marker split across two reads is
        // still found.
        if (!until.empty() && in.find(until) != std::string::npos)
            break;
    }
    return in;
}

struct Reply
{
    // 0 stands for no connection or no HTTP/1.1 status line; the checks after an exit expect 0.
    int status = 0;
    std::string head;
    std::string body;
};

// Sends one request and reads with no marker, so it returns only when the server closes or after
// 10 s; Request adds Connection: close so that a served answer ends quickly.
Reply Exchange(int port, const std::string& request)
{
    Reply r;
    const int fd = Connect("127.0.0.1", port);
    if (fd < 0)
        return r;
    SendAll(fd, request);
    const std::string in = Receive(fd);
    ::close(fd);
    const size_t split = in.find("\r\n\r\n");
    // With no blank line, split is npos and substr keeps the whole input as head while body stays
    // empty.
    r.head = in.substr(0, split);
    r.body = split == std::string::npos ? std::string() : in.substr(split + 4);
    // rfind at position 0 is a prefix test; atoi then reads the digits after the 9 characters of
    // "HTTP/1.1 ", e.g. "HTTP/1.1 404 Not Found" gives 404.
    if (in.rfind("HTTP/1.1 ", 0) == 0)
        r.status = std::atoi(in.c_str() + 9);
    return r;
}

std::string Request(const std::string& method, const std::string& target, const std::string& host)
{
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    // An empty host leaves the Host header out entirely, which the host table expects to be
    // refused with 403.
    if (!host.empty())
        req += "Host: " + host + "\r\n";
    // POST and PUT declare an empty body, so the request ends at the blank line like the others.
    if (method == "POST" || method == "PUT")
        req += "Content-Length: 0\r\n";
    return req + "Connection: close\r\n\r\n";
}

// root/            secret.txt (outside the served folder)
// root/web/        hello.txt, sub/a.txt, inlink.txt -> sub/a.txt,
//                  out.txt -> ../secret.txt, outdir -> .. (the folder above)
class WebServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // The tree is written before Start so every file and link already exists when the first
        // request arrives.
        fs::create_directories(m_dir / "web/sub");
        WriteFileBytes(m_dir / "secret.txt", "TOPSECRET");
        WriteFileBytes(m_dir / "web/hello.txt", "hello");
        WriteFileBytes(m_dir / "web/sub/a.txt", "in sub");
        // Link targets are relative to the link's own folder: inlink.txt stays below web/, while
        // out.txt and outdir resolve to root/ above it.
        fs::create_symlink("sub/a.txt", m_dir / "web/inlink.txt");
        fs::create_symlink("../secret.txt", m_dir / "web/out.txt");
        fs::create_symlink("..", m_dir / "web/outdir");
        m_server.Start();
        // The server is built with port 0; the port it actually listens on is read back through
        // Port(), and a non-positive value stops the test.
        ASSERT_GT(m_server.Port(), 0);
    }

    // The server's own address and port, the Host value the tests count as naming it.
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }

    // m_dir is declared before m_server, so it is built first (the server takes its path) and
    // destroyed after the server.
    TempDir m_dir{"corvane-web"};
    CWebServer m_server{0, m_dir / "web"};
};

struct Row
{
    const char* method;
    const char* target;
    int status;
    // nullptr in refused rows is never read; the empty string for HEAD expects an empty body.
    const char* body;  // expected body of a 200 answer
};

TEST_F(WebServerTest, ServesFilesBelowTheRootAndRefusesEverythingElse)
{
    const Row rows[] = {
        {"GET", "/hello.txt", 200, "hello"},
        {"GET", "/sub/a.txt", 200, "in sub"},
        {"GET", "/inlink.txt", 200, "in sub"},
        {"GET", "/hello.txt?action=play&url=x", 200, "hello"},
        {"GET", "/../secret.txt", 404, nullptr},
        {"GET", "/sub/../../secret.txt", 404, nullptr},
        {"GET", "/%2e%2e/secret.txt", 404, nullptr},
        {"GET", "/%2E%2E%2Fsecret.txt", 404, nullptr},
        {"GET", "/sub/..%2F..%2Fsecret.txt", 404, nullptr},
        {"GET", "/sub/%2e%2e/hello.txt", 404, nullptr},
        {"GET", "/./hello.txt", 404, nullptr},
        {"GET", "/..%5csecret.txt", 404, nullptr},
        {"GET", "/sub\\..\\..\\secret.txt", 404, nullptr},
        {"GET", "/hello.txt%00.png", 404, nullptr},
        {"GET", "/out.txt", 404, nullptr},
        {"GET", "/outdir/secret.txt", 404, nullptr},
        {"GET", "//etc/passwd", 404, nullptr},
        {"GET", "/", 404, nullptr},
        {"GET", "/sub/", 404, nullptr},
        {"GET", "/sub", 404, nullptr},
        {"GET", "/missing.html", 404, nullptr},
        {"HEAD", "/hello.txt", 200, ""},
        {"POST", "/hello.txt", 405, nullptr},
        {"PUT", "/hello.txt", 405, nullptr},
        {"DELETE", "/hello.txt", 405, nullptr},
        {"OPTIONS", "/hello.txt", 405, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.method) + " " + row.target);
        const Reply r = Exchange(m_server.Port(), Request(row.method, row.target, Host()));
        EXPECT_EQ(row.status, r.status);
        // Every answer, whatever its status, must not carry the content of the file outside the
        // root.
        EXPECT_EQ(std::string::npos, r.body.find("TOPSECRET"));
        // A refused answer must also not carry the served file's content.
        if (row.status == 200)
            EXPECT_EQ(row.body, r.body);
        else
            EXPECT_EQ(std::string::npos, r.body.find("hello"));
    }
    // HEAD answers the length of what GET would send.
    const Reply head = Exchange(m_server.Port(), Request("HEAD", "/hello.txt", Host()));
    // 5 is the length of "hello", the body GET returns.
    EXPECT_NE(std::string::npos, head.head.find("Content-Length: 5"));
}

TEST_F(WebServerTest, AnswersOnlyRequestsNamingItsOwnAddress)
{
    const std::string port = std::to_string(m_server.Port());
    const struct
    {
        std::string host;
        int status;
    } rows[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"", 403},
        {"127.0.0.1", 403},
        {"127.0.0.1:1", 403},
        {"evil.example:" + port, 403},
        {"localhost.evil.example:" + port, 403},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.host);
        const Reply r = Exchange(m_server.Port(), Request("GET", "/hello.txt", row.host));
        EXPECT_EQ(row.status, r.status);
        // A refused request must come back with an empty body.
        EXPECT_EQ(row.status == 200 ? "hello" : "", r.body);
    }
}

TEST_F(WebServerTest, ListensOnTheLoopbackAddressOnly)
{
    // 127.0.0.2 reaches this machine too: a server bound to every address would answer there.
    const int other = Connect("127.0.0.2", m_server.Port());
    EXPECT_LT(other, 0);
    if (other >= 0)
        ::close(other);
}

TEST(WebServer, ShipsThePlayerPage)
{
    // Serves the built web folder rather than a temporary one, so this checks the page that ships.
    CWebServer server(0, std::string(corvanetest::BuiltFile("web")));
    server.Start();
    ASSERT_GT(server.Port(), 0);
    const Reply r = Exchange(server.Port(), Request("GET", "/videoplayer.html?action=play&url=rtmp%3A%2F%2F127.0.0.1%2Flive%2Fx",
                                                    "localhost:" + std::to_string(server.Port())));
    EXPECT_EQ(200, r.status);
    EXPECT_NE(std::string::npos, r.head.find("Content-Type: text/html"));
    EXPECT_NE(std::string::npos, r.body.find("params.get(\"url\")"));
    // The address is shown as text, never parsed as markup.
    EXPECT_EQ(std::string::npos, r.body.find("innerHTML"));
}

TEST_F(WebServerTest, ExitReturnsPromptlyWithAnIdleKeepAliveClientAndTwiceDoesNothing)
{
    TempDir logDir{"corvane-weblog"};
    // Logs go to a temporary file so the exit message can be counted below.
    CLogger::Instance().SetOutput(logDir / "log.txt", LOG_LEVEL_TRACE, 1);
    const int fd = Connect("127.0.0.1", m_server.Port());
    ASSERT_GE(fd, 0);
    // No Connection: close, so under HTTP/1.1 the connection stays open after the answer and the
    // client idles on it.
    SendAll(fd, "GET /hello.txt HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
    // Reads until the body arrives, as the server keeps the connection open instead of closing it.
    ASSERT_NE(std::string::npos, Receive(fd, "hello").find("hello"));

    const auto start = std::chrono::steady_clock::now();
    // Only the first Exit is timed; the second must do nothing, which the single "web server exit"
    // line in the log shows.
    m_server.Exit();
    const auto took = std::chrono::steady_clock::now() - start;
    m_server.Exit();
    CLogger::Instance().SetOutput(std::string(), 6, 0);
    ::close(fd);

    EXPECT_LT(took, std::chrono::milliseconds(2500));
    // After Exit the server reports no port.
    EXPECT_EQ(-1, m_server.Port());
    const std::string log = testsupport::ReadFileBytes(logDir / "log.txt");
    const size_t first = log.find("web server exit");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, log.find("web server exit", first + 1));
    // Nothing listens any more.
    EXPECT_EQ(0, Exchange(m_server.Port() > 0 ? m_server.Port() : 1, Request("GET", "/hello.txt", Host())).status);
}

TEST_F(WebServerTest, ExitReturnsPromptlyWhileAClientTricklesItsRequest)
{
    const int fd = Connect("127.0.0.1", m_server.Port());
    ASSERT_GE(fd, 0);
    // One byte every 300 ms: each arrives within the server's read time-out,
    // and the header never ends (bounded at 30 s should nothing stop it).
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread trickler(
        [&]
        {
            // The header is never ended by a blank line; past the request text the bytes are 'a'
            // padding.
            const std::string request = "GET /hello.txt HTTP/1.1\r\nHost: " + Host() + "\r\nX-Pad: ";
            // 100 bytes at about 300 ms each bounds the thread to roughly 30 s.
            for (int i = 0; i < 100 && !stop; ++i)
            {
                const char byte = i < static_cast<int>(request.size()) ? request[static_cast<size_t>(i)] : 'a';
                // Once the server has closed the connection a send fails and the thread stops
                // early.
                if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                    return;
                ++sent;
                // Waits up to 300 ms between bytes but wakes as soon as stop is set, so the join
                // below does not wait out the interval.
                testsupport::WaitUntil([&] { return stop.load(); }, std::chrono::milliseconds(300),
                                       std::chrono::milliseconds(5));
            }
        });
    // The server is reading the request.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sent >= 3; }, std::chrono::seconds(10)));

    // Exit runs on its own thread so the test can time it without being held by it.
    std::future<void> exited = std::async(std::launch::async, [this] { m_server.Exit(); });
    const bool prompt = exited.wait_for(std::chrono::milliseconds(2500)) == std::future_status::ready;
    // stop is set before the join, whether or not Exit was prompt, so the trickler ends and can be
    // joined.
    stop = true;
    trickler.join();
    // Exit has fully finished before the connection is checked for closure.
    exited.wait();
    EXPECT_TRUE(prompt) << "Exit waited for the trickling client";
    // The client finds its connection closed.
    EXPECT_EQ(std::string(), Receive(fd));
    ::close(fd);
}

TEST(WebServer, ExitRightAfterStartReturnsPromptly)
{
    TempDir dir{"corvane-web"};
    // Twenty fresh servers, each exited the moment it starts, so a slow start-to-exit path shows
    // in some round.
    for (int i = 0; i < 20; ++i)
    {
        CWebServer server(0, dir.Path());
        server.Start();
        ASSERT_GT(server.Port(), 0);
        const auto start = std::chrono::steady_clock::now();
        server.Exit();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    }
}

// Right after a request the accept loop is on its way back to its wait: the
// exit must end it there too, not after the loop's idle interval. Summed over
// rounds, as a slow exit comes only in some of them.
TEST(WebServer, ExitRightAfterARequestReturnsPromptly)
{
    TempDir dir{"corvane-web"};
    WriteFileBytes(dir / "hello.txt", "hello");
    std::chrono::steady_clock::duration exits{};
    constexpr int kRounds = 32;
    for (int i = 0; i < kRounds; ++i)
    {
        CWebServer server(0, dir.Path());
        server.Start();
        ASSERT_GT(server.Port(), 0);
        // Eight requests per round leave the accept loop just back from serving when Exit is
        // called.
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ(200, Exchange(server.Port(), Request("GET", "/hello.txt", "127.0.0.1:" + std::to_string(server.Port())))
                               .status);
        const auto start = std::chrono::steady_clock::now();
        server.Exit();
        // Only the Exit call is timed and summed over the 32 rounds.
        exits += std::chrono::steady_clock::now() - start;
    }
    // A second's wait in a tenth of the rounds would be 3 s.
    EXPECT_LT(exits, std::chrono::seconds(3)) << "exits waited on the accept loop's idle interval";
}

// The times the kernel put the thread to sleep of its own accord: each wake of
// an idle accept loop is one.
long VoluntarySwitches(pid_t tid)
{
    // The per-thread status file under /proc holds the counter; the tid is the kernel thread id,
    // not a pthread handle.
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    // -1 when the file cannot be read or has no such line.
    return -1;
}

// Idle, the accept loop sleeps about a second at a time: the running program
// pays for a wake-up only that often. A busy machine only makes the wakes
// rarer, so the bound below holds there too.
TEST(WebServer, IdleAcceptLoopWakesAboutOnceASecond)
{
    TempDir dir{"corvane-web"};
    WriteFileBytes(dir / "hello.txt", "hello");
    std::unique_ptr<PlatformNS::IStaticWebServer> server = PlatformNS::CreateStaticWebServer(dir.Path());
    // Bind(0) returns the port it got; Serve then runs the accept loop until Stop.
    const int port = server->Bind(0);
    ASSERT_GT(port, 0);
    // Atomic because the serving thread writes it while the main thread reads it.
    std::atomic<pid_t> tid{0};
    std::thread serving(
        [&]
        {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            server->Serve();
        });
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // A served request proves Serve is running, and tid was stored before Serve, so it is set by
    // now.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Exchange(port, Request("GET", "/hello.txt", host)).status == 200; },
                                       std::chrono::seconds(10)));
    const long before = VoluntarySwitches(tid);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long after = VoluntarySwitches(tid);
    // Stop and join come before the assertion, so a failure never leaves a joinable std::thread to
    // be destroyed.
    server->Stop();
    serving.join();
    // -1 would mean the thread's status file could not be read.
    ASSERT_GE(before, 0);
    // 2.5 s of idling: about 3 wakes at a second each, 25 at a tenth.
    EXPECT_LE(after - before, 6) << "wake-ups of the idle accept loop in 2.5 s";
}

TEST(WebServer, TakenPortLogsAnErrorAndTheProgramGoesOn)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 on the loopback address lets the kernel pick a free port; listen then holds it, and
    // getsockname reads which one it is.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, ::listen(holder, 4));
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    TempDir dir{"corvane-web"};
    CLogger::Instance().SetOutput(dir / "log.txt", LOG_LEVEL_TRACE, 1);
    // The server asks for exactly the port the holder already uses, so its start cannot bind.
    CWebServer server(port, dir.Path());
    server.Start();
    EXPECT_EQ(-1, server.Port());
    server.Exit();
    server.Exit();
    CLogger::Instance().SetOutput(std::string(), 6, 0);
    ::close(holder);
    const std::string log = testsupport::ReadFileBytes(dir / "log.txt");
    EXPECT_NE(std::string::npos, log.find("Failed to create listener"));
    // A server that never listened does not log an exit, even after two Exit calls.
    EXPECT_EQ(std::string::npos, log.find("web server exit"));

    // Once the port is free a new start serves again.
    server.Start();
    // The same port now works, as the holder was closed above.
    EXPECT_EQ(port, server.Port());
    server.Exit();
}
}  // namespace
