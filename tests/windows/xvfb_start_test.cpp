// The private X server of the window tests comes up on a loaded machine: a
// server that gives up is started again, and when none came up its own
// messages are shown. A stand-in "Xvfb" first on PATH fails a given number of
// times (saying why on stderr) and then runs the real server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace {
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
    const std::string script = dir / "Xvfb";
    testsupport::WriteFileBytes(script,
                                "#!/bin/sh\n"
                                "count=\"" + dir.Path() + "/starts\"\n"
                                "n=$(cat \"$count\" 2>/dev/null || echo 0)\n"
                                "echo $((n + 1)) > \"$count\"\n"
                                "if [ \"$n\" -lt " + std::to_string(c.failures) + " ]; then\n"
                                "  echo \"stand-in server: could not open a listening socket (start $((n + 1)))\" >&2\n"
                                "  exit 1\n"
                                "fi\n"
                                "exec " + real + " \"$@\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string oldPath = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
    ::setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);

    ::testing::internal::CaptureStderr();
    bool started = false;
    std::string display;
    {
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
    ::setenv("PATH", oldPath.c_str(), 1);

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
}  // namespace
