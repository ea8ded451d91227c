// A GUI test program against one service lab: scratch home, lab-test
// endpoints, the recording engine, and the "ui" queue on the GUI thread.
#include <signal.h>

#include <cstdlib>

#include "ChatLabFixture.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/network/AppTaskManager.h"

namespace
{
// Set only while main's lab process exists; Lab() dereferences it with no null check.
corvane::test::LabProcess* g_lab = nullptr;
}  // namespace

corvane::test::LabProcess& restest::Lab()
{
    return *g_lab;
}

namespace chattest
{
bool ChatLabTest::s_live = false;

void ChatLabTest::QuietAudience(int viewers)
{
    SetAudience(restest::Lab(), viewers);
}

// Runs the whole sign-in and go-live once per program. Later suites return early once s_live is
// set.
void ChatLabTest::SetUpTestSuite()
{
    if (s_live)
        return;
    testsupport::LoadStringTablesOnce();
    QuietAudience(5);
    const std::string failed = GoLive(restest::Lab(), FAKE_ENGINE_PATH);
    // A failed assert leaves s_live false, so every test's SetUp then fails at its own assert
    // instead of trying again.
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(testsupport::PumpUntil(
        [] { return ManagerNS::CChannelManager::Instance()->GetOnlineUserCount() >= 6; }));
    s_live = true;
}

void ChatLabTest::SetUp()
{
    ASSERT_TRUE(s_live);
    // Clears the lab before every test so journals and counts start from this test.
    restest::ClearLab();
}

std::vector<rapidjson::Document> ChatLabTest::ChannelFrames(int command)
{
    std::string reply;
    restest::Lab().Control("GET", "/control/journal?server=channel&kind=frame", "", &reply);
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    std::vector<rapidjson::Document> out;
    if (!doc.IsObject() || !doc.HasMember("entries") || !doc["entries"].IsArray())
        return out;
    for (const auto& e : doc["entries"].GetArray())
    {
        // Entries with no command or no message are skipped, and only the message of each matching
        // entry is returned.
        if (!e.HasMember("command") || e["command"].GetInt() != command || !e.HasMember("message"))
            continue;
        rapidjson::Document message;
        message.CopyFrom(e["message"], message.GetAllocator());
        out.push_back(std::move(message));
    }
    return out;
}
}  // namespace chattest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // With SIGPIPE ignored, writing to a socket the lab has closed fails with an error instead of
    // ending the program.
    signal(SIGPIPE, SIG_IGN);
    ::setenv("CORVANE_ENGINE_LIBRARY", FAKE_ENGINE_PATH, 1);
    // The scratch home and the lab process are locals of main, so they last through every test.
    testsupport::TempDir home("chat-home");
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.Path() + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
    corvane::test::LabProcess process;
    g_lab = &process;
    ::setenv("CORVANE_ENDPOINTS", process.EndpointsFile().c_str(), 1);
    // Set before the app and task manager start, so lab-test mode is on from the first request.
    AppStartupSetting().bLabTest = true;

    // CHAT_DEBUG_LOG=1: the program's log on standard error, for a failing run.
    if (std::getenv("CHAT_DEBUG_LOG"))
        CLogger::Instance().SetOutput("", 1, 0);
    testsupport::GuiApp();
    // Without the task manager no test can run, so the program exits with 1.
    if (!AppTaskManager().Init())
        return 1;
    const int result = RUN_ALL_TESTS();
    // Ends the session only if a suite went live, then stops the task manager before the lab
    // process, and clears the pointer last.
    if (chattest::ChatLabTest::s_live)
        chattest::EndSession();
    AppTaskManager().Stop();
    process.Stop();
    g_lab = nullptr;
    return result;
}
