// The private X server of the window tests comes up on a loaded machine: a
// server that gives up is started again, and when none came up its own
// messages are shown; a server that takes its time is waited for while it
// lives, and a signal during the wait does not end it. A stand-in "Xvfb"
// first on PATH plays the server.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/WindowTestKit.h"

namespace {
// The stand-in "Xvfb" first on PATH while it lives: `body` runs after the
// script has counted its start (in `$n`, also in the folder's "starts" file).
class StandInServer
{
public:
    StandInServer(const testsupport::TempDir& dir, const std::string& body)
        : m_oldPath(::getenv("PATH") != nullptr ? ::getenv("PATH") : "")
    {
        const std::string script = dir / "Xvfb";
        testsupport::WriteFileBytes(script,
                                    "#!/bin/sh\n"
                                    "count=\"" + dir.Path() + "/starts\"\n"
                                    "n=$(cat \"$count\" 2>/dev/null || echo 0)\n"
                                    "n=$((n + 1))\n"
                                    "echo $n > \"$count\"\n" + body);
        m_ready = ::chmod(script.c_str(), 0755) == 0;
        ::setenv("PATH", (dir.Path() + ":" + m_oldPath).c_str(), 1);
    }
    ~StandInServer() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    bool Ready() const { return m_ready; }

private:
    std::string m_oldPath;
    bool m_ready = false;
};

struct FailingServerCase
{
    int failures;    // how many starts give up before the real server runs
    bool started;    // what Start() answers
    int starts;      // how many servers were started in all
};

void PrintTo(const FailingServerCase& c, std::ostream* out)
{
    *out << c.failures << " failures";
}

class XvfbStart : public ::testing::TestWithParam<FailingServerCase>
{
};

std::string RealServer()
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    {
        const std::string path = std::string(dir) + "/Xvfb";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

TEST_P(XvfbStart, AServerThatGaveUpIsStartedAgainAndItsMessagesAreShown)
{
    const FailingServerCase c = GetParam();
    const std::string real = RealServer();
    ASSERT_FALSE(real.empty());
    testsupport::TempDir dir("corvane-xvfb");
    ::testing::internal::CaptureStderr();
    bool started = false;
    std::string display;
    {
        StandInServer standIn(dir, "if [ \"$n\" -le " + std::to_string(c.failures) + " ]; then\n"
                                   "  echo \"stand-in server: could not open a listening socket (start $n)\" >&2\n"
                                   "  exit 1\n"
                                   "fi\n"
                                   "exec " + real + " \"$@\"\n");
        EXPECT_TRUE(standIn.Ready());
        testsupport::XvfbDisplay server;
        started = server.Start();
        display = server.Display();
        if (started)
        {
            // The server accepts clients on its socket.
            struct stat st{};
            EXPECT_EQ(::stat(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), &st), 0) << display;
        }
    }
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(started, c.started) << said;
    EXPECT_EQ(display.empty(), !c.started);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "starts"), std::to_string(c.starts) + "\n");
    if (!c.started)
    {
        // Every try's own words reach the test's log.
        for (int i = 1; i <= c.starts; ++i)
            EXPECT_NE(said.find("could not open a listening socket (start " + std::to_string(i) + ")"),
                      std::string::npos)
                << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Tries, XvfbStart,
                         ::testing::Values(FailingServerCase{0, true, 1}, FailingServerCase{1, true, 2},
                                           FailingServerCase{2, true, 3}, FailingServerCase{3, false, 3}));

// Servers that are slow to give their display number, or a wait that a signal
// cuts short. The stand-in gives a number of its own ("4242") and then lives
// on; it is no real server, so only what Start() answers is checked.
struct LateServerCase
{
    const char* what;
    int hangingStarts;                     // first starts that never give a number
    std::chrono::milliseconds readyAfter;  // then a start takes this long to give it
    std::chrono::milliseconds tryBound;
    int signal;        // raised on the waiting thread during the wait (0: none)
    int handlerFlags;  // of the handler installed for it, which does nothing
    int starts;        // how many servers were started in all
};

void PrintTo(const LateServerCase& c, std::ostream* out) { *out << c.what; }

class XvfbLateStart : public ::testing::TestWithParam<LateServerCase>
{
};

std::atomic<int> g_signalsHandled{0};
void CountSignal(int) { g_signalsHandled.fetch_add(1); }

// The stand-in's part after its start was counted.
std::string LateServerBody(const LateServerCase& c, const std::string& gate)
{
    std::string body;
    if (c.hangingStarts > 0)
        body += "if [ \"$n\" -le " + std::to_string(c.hangingStarts) + " ]; then exec sleep 600; fi\n";
    if (c.signal != 0)
        // The number waits until the signal was handled.
        body += "while [ ! -e \"" + gate + "\" ]; do sleep 0.01; done\n";
    if (c.readyAfter.count() > 0)
    {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", c.readyAfter.count() / 1000.0);
        body += std::string("sleep ") + seconds + "\n";
    }
    // -displayfd <fd> comes first on the server's command line.
    body += "printf '4242\\n' > \"/proc/self/fd/$2\"\n"
            "exec sleep 600\n";
    return body;
}

TEST_P(XvfbLateStart, IsWaitedForWhileItLives)
{
    const LateServerCase c = GetParam();
    testsupport::TempDir dir("corvane-xvfb-late");
    const std::string gate = dir / "go";
    StandInServer standIn(dir, LateServerBody(c, gate));
    ASSERT_TRUE(standIn.Ready());

    struct sigaction previous{};
    if (c.signal != 0)
    {
        struct sigaction handler{};
        handler.sa_handler = &CountSignal;
        handler.sa_flags = c.handlerFlags;
        sigemptyset(&handler.sa_mask);
        ASSERT_EQ(::sigaction(c.signal, &handler, &previous), 0);
    }
    g_signalsHandled = 0;
    // Once the last server runs (so Start() waits for it), the signal goes to
    // the waiting thread; the server gives its number only after the handler ran.
    const pthread_t waiting = ::pthread_self();
    std::thread raiser;
    if (c.signal != 0)
    {
        raiser = std::thread(
            [&]
            {
                const std::string last = std::to_string(c.starts) + "\n";
                if (testsupport::WaitUntil([&] { return testsupport::ReadFileBytes(dir / "starts") == last; },
                                           std::chrono::seconds(60)))
                {
                    ::pthread_kill(waiting, c.signal);
                    testsupport::WaitUntil([] { return g_signalsHandled.load() > 0; });
                }
                testsupport::WriteFileBytes(gate, "");
            });
    }

    ::testing::internal::CaptureStderr();
    bool started = false;
    std::string display;
    int handled = 0;
    {
        testsupport::XvfbDisplay server;
        started = server.Start("1600x1200x24", c.tryBound);
        display = server.Display();
        // The server's end (below) brings a SIGCHLD of its own.
        handled = g_signalsHandled.load();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (raiser.joinable())
        raiser.join();
    if (c.signal != 0)
        ::sigaction(c.signal, &previous, nullptr);

    EXPECT_TRUE(started) << said;
    EXPECT_EQ(display, started ? ":4242" : "");
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "starts"), std::to_string(c.starts) + "\n");
    if (c.signal != 0)
    {
        EXPECT_GE(handled, 1) << "the signal did not come during the wait";
    }
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Waits, XvfbLateStart,
    ::testing::Values(
        // Late in its try: a try waits its whole bound, not a fixed part of it.
        LateServerCase{"ready after 3 s of an 8 s bound", 0, milliseconds(3000), milliseconds(8000), 0, 0, 1},
        // A server that lives but never answers is ended at the bound and
        // another one started.
        LateServerCase{"silent until the bound, then a second start", 1, milliseconds(0), milliseconds(2000), 0, 0, 2},
        // poll() ends early on any handled signal, SA_RESTART or not.
        LateServerCase{"SIGALRM without SA_RESTART", 0, milliseconds(0), testsupport::XvfbDisplay::kStartBound,
                       SIGALRM, 0, 1},
        LateServerCase{"SIGCHLD with SA_RESTART", 0, milliseconds(0), testsupport::XvfbDisplay::kStartBound,
                       SIGCHLD, SA_RESTART, 1}));
}  // namespace
