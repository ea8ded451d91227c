// The program's start-up and shut-down against the service lab: what
// InitBeforeGUI starts really reaches the service once the event loop runs
// (the authentication connection, the update, gift and banner downloads), and
// a SIGTERM takes it all down again with exit code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "LifeCycleChild.h"
#include "support/LabProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace
{
// The conditions below ask the lab or read files: checked every 20 ms.
constexpr std::chrono::milliseconds kPoll{20};
size_t AuthConnections(const corvane::test::LabProcess& lab)
{
    std::string reply;
    if (lab.Control("GET", "/control/connections?server=auth", std::string(), &reply) != 200)
        return static_cast<size_t>(-1);
    size_t count = 0;
    for (size_t at = reply.find("\"peer\""); at != std::string::npos; at = reply.find("\"peer\"", at + 1))
        ++count;
    return count;
}

TEST(LifeCycleLab, StartUpReachesTheServiceAndSigtermLeavesItInOrder)
{
    corvane::test::LabProcess lab;
    testsupport::TempDir home("corvane-lifecycle-lab");
    const std::string logFile = home / "kestovapc.supp";

    const char* startUpLines[] = {"parse update config", "parse my gift config", "parse full gift config",
                                  "parse adv banner config"};
    bool connected = false;
    bool downloaded = false;
    lifecycletest::ChildOptions options;
    options.endpoints = lab.EndpointsFile();
    options.args = {"-labtest"};
    options.whileRunning = [&]
    {
        connected = testsupport::WaitUntil([&] { return AuthConnections(lab) == 1; },
                                           std::chrono::seconds(60), kPoll);
        downloaded = testsupport::WaitUntil(
            [&]
            {
                const std::string text = testsupport::ReadFileBytes(logFile);
                for (const char* line : startUpLines)
                    if (text.find(line) == std::string::npos)
                        return false;
                return true;
            },
            std::chrono::seconds(60), kPoll);
    };
    const lifecycletest::ChildRun run = lifecycletest::RunLifeCycleChild(options, home, logFile);
    const std::string text = testsupport::ReadFileBytes(logFile);
    EXPECT_TRUE(run.ready) << text;
    EXPECT_TRUE(connected) << "no authentication connection at the lab\n" << text;
    EXPECT_TRUE(downloaded) << "start-up downloads missing\n" << text;
    EXPECT_EQ(0, run.exitCode) << text;
    // Every frame of the service found its processor: they were in place first.
    EXPECT_EQ(std::string::npos, text.find("No such Processor")) << text;
    // Nothing of the run stays connected at the lab.
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return AuthConnections(lab) == 0; }, std::chrono::seconds(30), kPoll));
    EXPECT_TRUE(testsupport::FolderEntries(home / "state/corvane/crash").empty());
    EXPECT_EQ(0, lab.Stop());
}
}  // namespace
