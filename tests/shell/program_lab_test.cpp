// The built program against the service lab on a private X server: it starts,
// reaches the service, asks for the lobby's channels, and a SIGTERM ends it the
// way its window closes (exit code 0, both exit steps logged, no crash report).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ProgramChild.h"
#include "support/ChildExit.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/WindowTestKit.h"

namespace
{
// The conditions below ask the lab or read files: checked every 50 ms.
constexpr std::chrono::milliseconds kPoll{50};
corvane::test::LabProcess* g_lab = nullptr;
std::string g_display;

// Frames of `command` the lab's authentication server received.
int AuthFrames(int command)
{
    std::string reply;
    if (g_lab->Control("GET", "/control/journal?server=auth&kind=frame", std::string(), &reply) != 200)
        return -1;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (!doc.IsObject() || !doc.HasMember("entries"))
        return -1;
    int n = 0;
    for (const auto& entry : doc["entries"].GetArray())
        n += entry.HasMember("command") && entry["command"].GetInt() == command;
    return n;
}

// A picture of the whole private screen for people to look at (ffmpeg's X11
// grabber), in build/artifacts/screens/<name>.png.
void GrabScreen(const char* name)
{
    const std::string out = testsupport::ScreensFolder().toStdString() + "/" + name + ".png";
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("ffmpeg", "ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-video_size", "1600x1200",
                 "-i", g_display.c_str(), "-frames:v", "1", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0)
        testsupport::WaitChildExit(pid, std::chrono::seconds(30));
}

TEST(Program, StartsReachesTheLobbyAndSigtermEndsItInOrder)
{
    testsupport::TempDir scratch("corvane-program");
    programtest::ProgramChild program(scratch.Path(), g_lab->EndpointsFile(), g_display,
                                      {"-labtest", "-log", "1"});
    ASSERT_TRUE(program.Started());

    // The lobby's channel list (type 512) is asked for once the program is up.
    const bool asked =
        testsupport::WaitUntil([] { return AuthFrames(31) >= 1; }, std::chrono::seconds(90), kPoll);
    const bool drawn = testsupport::WaitUntil(
        [&] { return program.LogText().find("applifecycle InitBeforeGUI") != std::string::npos; },
        std::chrono::seconds(30), kPoll);
    EXPECT_TRUE(asked) << program.LogText() << program.OutputText();
    EXPECT_TRUE(drawn) << program.LogText();
    GrabScreen("program_child_started");

    const int code = program.Stop(SIGTERM, std::chrono::seconds(60));
    const std::string log = program.LogText();
    EXPECT_EQ(0, code) << log << program.OutputText();
    EXPECT_EQ(0u, log.rfind("!*#$", 0));
    EXPECT_NE(std::string::npos, log.find("quit requested by signal")) << log;
    // Both exit steps, in order, and the window gone after them.
    const size_t before = log.find("applifecycle ExitBeforeGUI");
    const size_t after = log.find("applifecycle ExitAfterGUI");
    EXPECT_NE(std::string::npos, before) << log;
    EXPECT_NE(std::string::npos, after) << log;
    EXPECT_LT(before, after);
    EXPECT_LT(log.find("Application is close, now do atexit"), after);
    EXPECT_NE(std::string::npos, log.find("MainWindow dtor")) << log;
    EXPECT_TRUE(testsupport::FolderEntries(program.CrashFolder()).empty());
}
}  // namespace

int main(int argc, char** argv)
{
    testsupport::XvfbDisplay display;
    if (const int early = testsupport::BeginDisplayTestMain(argc, argv, display, false); early >= 0)
        return early;
    g_display = display.Display();
    corvane::test::LabProcess lab;
    g_lab = &lab;
    const int result = RUN_ALL_TESTS();
    g_lab = nullptr;
    lab.Stop();
    return result;
}
