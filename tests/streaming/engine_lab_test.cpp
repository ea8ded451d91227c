// The streaming engine publishing to the service lab's RTMP ingest, at the
// address the lab's web API issues: the ingest checks the stream key, records
// what it receives and can drop the publisher.
#include <dirent.h>

#include "EngineFixture.h"
#include "LabTestSupport.h"
#include "src/logic/main/Endpoints.h"

using namespace enginetest;

namespace
{
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LabEnvironment);

// The "Normal" preset: what the driver asks of the engine by default.
constexpr int kPresetWidth = 640, kPresetHeight = 480, kPresetKbps = 400;

struct Publish
{
    std::string name, args;
    int userId = 0;
    bool accepted = false;
    bool ended = false;
};

std::vector<Publish> Publishes(std::string* recordings = nullptr)
{
    std::string reply;
    if (TheLab().Control("GET", "/control/rtmp", "", &reply) != 200)
        return {};
    const auto state = Json(reply);
    if (recordings != nullptr)
        *recordings = state["recordings"].GetString();
    std::vector<Publish> out;
    for (const auto& p : state["publishes"].GetArray())
        out.push_back({p["name"].GetString(), p["args"].GetString(), p["user_id"].GetInt(), p["accepted"].GetBool(),
                       p["end_ms"].GetDouble() > 0});
    return out;
}

// Polls the lab's publish list until `done` holds for the publishes of `name`.
template <typename Done>
bool WaitPublishes(const std::string& name, Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        std::vector<Publish> mine;
        for (const auto& p : Publishes())
            if (p.name == name)
                mine.push_back(p);
        if (done(mine))
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

class EngineLabTest : public EngineTest
{
protected:
    void SetUp() override
    {
        std::string reply;
        ASSERT_EQ(TheLab().Control("GET", "/control/rtmp", "", &reply), 200);
        const auto state = Json(reply);
        if (!state["available"].GetBool())
            GTEST_SKIP() << "the lab's RTMP ingest is unavailable (nginx with its RTMP module missing?): "
                         << state["reason"].GetString();
        if (!NeedFfmpeg())
            GTEST_SKIP() << "ffmpeg/ffprobe not installed: the recording cannot be checked";
        EngineTest::SetUp();
    }

    // Signs a user in and asks the lab's web API for a stream address through
    // the driver, as the program does before going live.
    void IssueAddress(int userId)
    {
        auto session = SignIn(TheLab(), userId);
        ASSERT_NE(session->login.sessionkey(), "");
        ManagerNS::CEndpointTable table;
        ASSERT_TRUE(table.LoadFile(TheLab().EndpointsFile()));
        ManagerNS::CStreamingManager manager(Engine());
        manager.SetEndpoints(&table.Select(true));
        ManagerNS::StreamingHooks hooks;
        const std::string key = session->login.sessionkey();
        hooks.sessionKey = [key] { return key; };
        manager.SetHooks(hooks);
        // The reply gives the stream key; the play path keeps the address's query.
        ASSERT_TRUE(manager.GetStreamingUrl(server, streamName));
        token = manager.GetStreamingSetting().token;
        ASSERT_FALSE(streamName.empty());
        ASSERT_EQ(token.rfind(streamName + "?", 0), 0u) << token;
    }

    void GoLive(int userId)
    {
        IssueAddress(userId);
        Video(kPresetWidth, kPresetHeight, kPresetKbps, 30);
        TestPatternScene();
        Address(server, token);
        ASSERT_TRUE(castor->Start());
        ASSERT_TRUE(events.WaitFor("started", 10s));
        ASSERT_EQ(events.Folded(), (std::vector<std::string>{"starting", "started"}));
    }

    std::string server, token, streamName;
};

TEST_F(EngineLabTest, PublishesAtTheIssuedAddressAndTheIngestRecordsH264AndAac)
{
    GoLive(100001);
    // The ingest saw the issued stream key with the address's arguments.
    const std::string rtmp = Json(ReadFile(TheLab().EndpointsFile()))["lab"]["rtmp"].GetString();
    EXPECT_EQ(server, rtmp + "/");
    ASSERT_TRUE(WaitPublishes(streamName, [](const std::vector<Publish>& p) { return !p.empty(); }, 10s));
    const auto publish = [&]
    {
        for (const auto& p : Publishes())
            if (p.name == streamName)
                return p;
        return Publish{};
    }();
    EXPECT_TRUE(publish.accepted);
    EXPECT_EQ(publish.userId, 100001);
    EXPECT_EQ(publish.args, "uid=100001");

    ASSERT_TRUE(WaitSent(80, 20s));  // over 2.5 s at 30 fps
    castor->Stop();
    ASSERT_TRUE(events.WaitFor("stopped", 5s));
    EXPECT_EQ(events.Folded(), (std::vector<std::string>{"starting", "started", "stopping", "stopped"}));

    // nginx closes the recording when the publish ends.
    ASSERT_TRUE(WaitPublishes(
        streamName, [](const std::vector<Publish>& p) { return p.size() == 1 && p[0].ended; }, 15s));
    std::string folder;
    Publishes(&folder);
    std::string file;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).rfind(streamName, 0) == 0)
                file = folder + "/" + entry->d_name;
        ::closedir(dir);
    }
    ASSERT_FALSE(file.empty()) << "no recording of " << streamName << " in " << folder;
    const std::string probe = streamtest::Probe(file);
    EXPECT_NE(probe.find("codec_name=h264\nwidth=" + std::to_string(kPresetWidth) +
                         "\nheight=" + std::to_string(kPresetHeight)),
              std::string::npos)
        << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_GE(std::stod(probe.substr(at + 9)), 2.0) << probe;
}

TEST_F(EngineLabTest, APublisherTheIngestDropsReconnects)
{
    GoLive(100002);
    ASSERT_TRUE(WaitPublishes(streamName, [](const std::vector<Publish>& p) { return !p.empty(); }, 10s));
    std::string reply;
    ASSERT_EQ(TheLab().Control("POST", "/control/rtmp/drop", "{\"name\":\"" + streamName + "\"}", &reply), 200)
        << reply;
    ASSERT_TRUE(events.WaitFor("reconnecting", 15s));
    ASSERT_TRUE(events.WaitFor("reconnected", 30s));
    // The lab saw the same stream published again, and accepted it.
    EXPECT_TRUE(WaitPublishes(
        streamName,
        [](const std::vector<Publish>& p) { return p.size() == 2 && p[0].ended && p[1].accepted && !p[1].ended; },
        10s));
    castor->Stop();
    ASSERT_TRUE(events.WaitFor("stopped", 5s));
    EXPECT_EQ(events.Folded(), (std::vector<std::string>{"starting", "started", "reconnecting", "reconnected",
                                                         "stopping", "stopped"}));
}
}  // namespace
