// The update checker reads the lab's announcement and drives a recording
// updater with a short poll interval; the program's own updater never offers anything.
#include <gtest/gtest.h>

#include <boost/signals2.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boundedjson/BoundedJson.h"
#include "platform/updater/Updater.h"
#include "program/ProgramTestSupport.h"
#include "res/ResTestSupport.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/main/UpdateManager.h"
#include "support/LabTestMain.h"

namespace
{
// Set only by handing it to RunTestsWithLab in main; Lab() dereferences it unchecked, so nothing
// may call Lab() before the lab has started.
corvane::test::LabProcess* g_lab = nullptr;
// The lab serves this path on its "content" entry, and the checker's base address is expected to
// be that entry plus this path's directory.
const char kAnnouncement[] = "/pimsel/kestova_pc/update/updateinfo.txt";
}  // namespace

// Test support for the res helpers reaches the lab through this, which returns the process started
// in main.
corvane::test::LabProcess& restest::Lab()
{
    return *g_lab;
}

namespace
{
using ManagerNS::CUpdateManager;

// What the recording updater answers, and what it was asked.
struct Script
{
    // GetVersion answers this as the installed version.
    int installed = 1;
    int startTrue = 0;  // Start answers true this many times, then false
    // IsUpdaterRunning answers this.
    bool running = false;
    // GetDownloadedVersion answers this.
    int downloaded = 0;
};
// Filled by the updater through a reference, so the test reads it after the manager has driven the
// updater.
struct Record
{
    std::vector<std::string> calls;
    int starts = 0;
    int updatesStarted = 0;
    std::wstring baseUrl;
};

class RecordingUpdater final : public PlatformNS::IUpdater
{
public:
    RecordingUpdater(Script script, Record& record) : m_script(script), m_record(record) {}
    void GetVersion(int* version, int appId) override
    {
        m_record.calls.push_back("GetVersion " + std::to_string(appId));
        *version = m_script.installed;
    }
    void GetDownloadedVersion(int* version) override
    {
        m_record.calls.push_back("GetDownloadedVersion");
        *version = m_script.downloaded;
    }
    bool Start(int installed, int target, const std::wstring& baseUrl) override
    {
        m_record.calls.push_back("Start " + std::to_string(installed) + " " + std::to_string(target));
        m_record.baseUrl = baseUrl;
        // Every call is counted, and only the first startTrue calls answer true: with startTrue 3,
        // counts 0, 1 and 2 are below 3, so the fourth call is the first false one, and the "three
        // polls then ready" case expects four starts.
        return m_record.starts++ < m_script.startTrue;
    }
    bool IsUpdaterRunning() override
    {
        m_record.calls.push_back("IsUpdaterRunning");
        return m_script.running;
    }
    void StartUpdate(int installed, int downloaded, const std::wstring& baseUrl) override
    {
        m_record.calls.push_back("StartUpdate " + std::to_string(installed) + " " + std::to_string(downloaded));
        m_record.baseUrl = baseUrl;
        ++m_record.updatesStarted;
    }

private:
    Script m_script;
    Record& m_record;
};

// One row of the table: the announcement body, the -update flag, the updater's script, and the
// starts, event and target expected.
struct Case
{
    const char* name;
    const char* body;
    bool updateFlag;
    Script script;
    int starts;        // calls of Start expected
    int event;         // version raised, 0: none
    int target;        // what GetTargetVersion answers afterwards
};

// "-update 1" or "-update 0", as on the command line.
void SetUpdateFlag(bool on)
{
    // Writable arrays, because Parse takes char** as a real argv would.
    char program[] = "corvane";
    char option[] = "-update";
    char value[] = "0";
    value[0] = on ? '1' : '0';
    char* argv[] = {program, option, value};
    AppStartupSetting().Parse(3, argv);
    ASSERT_EQ(on, AppStartupSetting().IsUpdate());
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(UpdateChecker, FollowsTheAnnouncementAndTheUpdatersAnswers)
{
    // For example, "downloaded differs" installs 2, targets 7 and reports 6 downloaded, so after
    // one Start no event is raised and polling stops. The scope 0 rows differ only in the flag,
    // and without it the updater must not be touched at all.
    const Case cases[] = {
        {"scope 0 without -update: the updater is not asked", R"({"target_version":5,"update_scope":0})", false,
         {1, 0, false, 5}, 0, 0, 5},
        {"scope 0 with -update: the usual flow", R"({"target_version":5,"update_scope":0})", true, {1, 0, false, 5}, 1, 5, 5},
        {"target equal to installed: nothing started", R"({"target_version":3,"update_scope":1})", false,
         {3, 0, false, 3}, 0, 0, 3},
        {"three polls then ready", R"({"target_version":7,"update_scope":2})", false, {2, 3, false, 7}, 4, 7, 7},
        {"downloaded differs: no event, no more polling", R"({"target_version":7,"update_scope":1})", false,
         {2, 0, false, 6}, 1, 0, 7},
        {"updater still running: no event", R"({"target_version":7,"update_scope":1})", false, {2, 0, true, 7}, 1, 0, 7},
        {"no target: nothing started", R"({"update_scope":1,"other":"x"})", false, {2, 0, false, 7}, 0, 0, 0},
        {"target not a number reads as 0", R"({"target_version":"nine","update_scope":1})", false, {2, 0, false, 9}, 0, 0, 0},
        {"not JSON", "target_version=9", false, {2, 0, false, 9}, 0, 0, 0},
    };
    CUpdateManager& manager = *CUpdateManager::Instance();
    // A short interval, so the 150 ms pump below spans several polls that would show up as extra
    // starts.
    manager.SetPollInterval(20);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the lab and then queueing a single reply gives each Init its own announcement
        // body and nothing left over from an earlier case.
        restest::ClearLab();
        restest::ReplyOnce("content", kAnnouncement, 200, c.body);
        SetUpdateFlag(c.updateFlag);
        Record record;
        // Each case gets a fresh recording updater, so starts and calls count only this case.
        manager.SetUpdater(std::make_unique<RecordingUpdater>(c.script, record));
        std::vector<int> raised;
        // The scoped connection drops at the end of the iteration, so the lambda never outlives
        // the local vector it writes to.
        boost::signals2::scoped_connection conn =
            N::NewUpdateAvailableNotifyManager().GetSignal().connect([&](int v) { raised.push_back(v); });
        programtest::LogCapture log;
        manager.Init();
        // Both log lines count, because the malformed bodies end in the error line rather than the
        // parse line.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&]
            {
                const std::string text = log.Text();
                return Has(text, "parse update config") || Has(text, "error on parsing update config");
            }));
        // For rows expecting nothing this is satisfied at once; the pump after it is what catches
        // unexpected starts or events.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return record.starts >= c.starts && raised.size() >= (c.event ? 1u : 0u); }));
        // Long enough for several more polls, were any still due.
        testsupport::PumpFor(std::chrono::milliseconds(150));
        EXPECT_EQ(c.starts, record.starts);
        // Exactly one event carrying the version, or none.
        EXPECT_EQ(c.event ? std::vector<int>{c.event} : std::vector<int>{}, raised);
        EXPECT_EQ(c.target, manager.GetTargetVersion());
        // Scope 0 without -update asks the updater nothing, not even its version.
        if (!c.updateFlag && Has(c.body, "\"update_scope\":0"))
            EXPECT_TRUE(record.calls.empty());
        if (c.starts > 0)
            EXPECT_EQ(restest::W(restest::Lab().Entry("content")) + L"/pimsel/kestova_pc/update/", record.baseUrl);
        // The checker itself never hands over an update; only StartUpdate does.
        EXPECT_EQ(0, record.updatesStarted);
    }
    // Leaves -update off for the tests that follow.
    SetUpdateFlag(false);
}

TEST(UpdateChecker, AMissingAnnouncementAsksTheUpdaterNothing)
{
    CUpdateManager& manager = *CUpdateManager::Instance();
    restest::ClearLab();
    // A 404 means the announcement is never parsed, so the updater is not consulted.
    restest::ReplyOnce("content", kAnnouncement, 404, "no");
    Record record;
    manager.SetUpdater(std::make_unique<RecordingUpdater>(Script{1, 0, false, 5}, record));
    programtest::LogCapture log;
    manager.Init();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Has(log.Text(), "update config is not downloaded."); }));
    EXPECT_TRUE(record.calls.empty());
    EXPECT_EQ(0, manager.GetTargetVersion());
}

TEST(UpdateChecker, AnAnnouncementPastTheBoundsIsRefusedAndTheTargetKept)
{
    CUpdateManager& manager = *CUpdateManager::Instance();
    std::istringstream held(R"({"target_version":7,"update_scope":0})");
    // A valid announcement first sets the target to 7, so the refusals below can show that it is
    // kept.
    ASSERT_TRUE(manager.__ParseUpdateConfig(held));
    const std::string head = R"({"target_version":9,"update_scope":1,)";
    // The three bodies are deep but balanced nesting, unclosed nesting, and a string long enough
    // to push the body past kMaxJsonBytes. Each one must be refused without touching the target.
    for (const std::string& body : {head + R"("x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
                                    head + std::string(100000, '['),
                                    head + R"("pad":")" + std::string(DataNS::kMaxJsonBytes, 'x') + "\"}"})
    {
        programtest::LogCapture log;
        std::istringstream stream(body);
        EXPECT_FALSE(manager.__ParseUpdateConfig(stream));
        EXPECT_TRUE(Has(log.Text(), "error on parsing update config"));
        EXPECT_EQ(7, manager.GetTargetVersion());
    }
}

TEST(UpdateChecker, StartUpdateHandsOverOnlyANewerDownloadedVersion)
{
    CUpdateManager& manager = *CUpdateManager::Instance();
    const struct
    {
        int installed, downloaded, updates;
    } rows[] = {{2, 3, 1}, {2, 2, 0}, {3, 2, 0}, {0, 0, 0}};
    for (const auto& row : rows)
    {
        Record record;
        manager.SetUpdater(std::make_unique<RecordingUpdater>(Script{row.installed, 0, false, row.downloaded}, record));
        manager.StartUpdate();
        EXPECT_EQ(row.updates, record.updatesStarted) << row.installed << " " << row.downloaded;
        if (row.updates)
            EXPECT_EQ("StartUpdate " + std::to_string(row.installed) + " " + std::to_string(row.downloaded), record.calls.back());
    }
}

TEST(UpdateChecker, TheSystemsUpdaterReportsTheBuildAndNeverOffersAVersion)
{
    // The platform's real updater, which reports the build's own version.
    auto updater = PlatformNS::CreateUpdater();
    int version = 0;
    updater->GetVersion(&version, CUpdateManager::kAppId);
    EXPECT_EQ(PlatformNS::BuildVersion(), version);
    EXPECT_GT(version, 0);

    CUpdateManager& manager = *CUpdateManager::Instance();
    manager.SetUpdater(PlatformNS::CreateUpdater());
    restest::ClearLab();
    restest::ReplyOnce("content", kAnnouncement, 200, R"({"target_version":99999999,"update_scope":1})");
    int raised = 0;
    boost::signals2::scoped_connection conn =
        N::NewUpdateAvailableNotifyManager().GetSignal().connect([&](int) { ++raised; });
    programtest::LogCapture log;
    manager.Init();
    // The real updater reports 0 as downloaded, so even a far newer target raises no event.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Has(log.Text(), "downloaded version=0"); }));
    testsupport::PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(0, raised);
    // The target is still recorded from the announcement.
    EXPECT_EQ(99999999, manager.GetTargetVersion());
}
}  // namespace

int main(int argc, char** argv)
{
    // Starts the lab under the "update-home" home before the tests run.
    return testsupport::RunTestsWithLab(argc, argv, "update-home", g_lab);
}
