// One service lab per test process, in lab-test mode, with a scratch home; the
// program's task queues run around the tests and the GUI thread runs the "ui"
// queue.
#include <dlfcn.h>
#include <signal.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QResource>
#include <cstdlib>

#include "HomeTestSupport.h"
#include "src/GUI/src/res/ResourcePack.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/network/ReconnectSchedule.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "platform/merrow/StreamSDK.h"
#include "src/logic/streaming/StreamingManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "support/QuickServiceRoad.h"
#include "support/TempDir.h"

namespace
{
// Set only while main runs the tests; Lab() dereferences it without a check.
corvane::test::LabProcess* g_lab = nullptr;
std::string g_home;
// Makes StartServiceRoad run once per process and tells main whether the road and streaming
// manager need shutting down.
bool g_roadStarted = false;
}  // namespace

namespace hometest
{
corvane::test::LabProcess& Lab() { return *g_lab; }

// A failed request or non-200 status yields an unparsed Document, so callers must check IsObject
// before reading members.
rapidjson::Document ControlJson(const std::string& path)
{
    rapidjson::Document doc;
    std::string reply;
    if (Lab().Control("GET", path, std::string(), &reply) == 200)
        doc.Parse(reply.c_str());
    return doc;
}

// Returns 0 when the reply is missing or malformed; pass the mark as ChannelFrames' since to see
// only later frames.
int JournalMark()
{
    // "last" counts every entry listed, whatever the kind filter lets through.
    rapidjson::Document doc = ControlJson("/control/journal?kind=none");
    if (doc.IsObject() && doc.HasMember("last") && doc["last"].IsInt())
        return doc["last"].GetInt();
    return 0;
}

std::vector<std::string> ChannelFrames(int command, int since)
{
    std::vector<std::string> out;
    rapidjson::Document doc =
        ControlJson("/control/journal?server=channel&kind=frame&since=" + std::to_string(since));
    if (!doc.IsObject() || !doc.HasMember("entries"))
        return out;
    for (const auto& entry : doc["entries"].GetArray())
    {
        // Entries without a command or message are skipped; each kept message is written back out
        // as compact JSON text.
        if (!entry.HasMember("command") || entry["command"].GetInt() != command || !entry.HasMember("message"))
            continue;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        entry["message"].Accept(writer);
        out.emplace_back(buffer.GetString());
    }
    return out;
}

namespace
{
// The broadcast page's camera preview, which the engine needs before it starts.
class PreviewSink : public nsStreamSDK::SourceFilterInterface
{
public:
    void InputFrame(const void*, unsigned, int) override {}
};
}  // namespace

void StartServiceRoad()
{
    if (g_roadStarted)
        return;
    // The flag is set before any step, so even a partly failed start is still shut down by main.
    g_roadStarted = true;
    // The recording engine is loaded before the driver is built, so its state
    // outlives the driver's objects at exit.
    ::dlopen(FAKE_ENGINE_PATH, RTLD_NOW | RTLD_NODELETE);
    testsupport::UseProgramProcessorsWithQuickReconnects();
    ManagerNS::CChannelManager::Instance()->Init();
    EXPECT_TRUE(ManagerNS::CStreamingManager::Instance().Init());
    // Static so the sink lives until process exit, outlasting every test that starts the engine.
    static std::shared_ptr<PreviewSink> sink = std::make_shared<PreviewSink>();
    ManagerNS::CStreamingManager::Instance().SetFilterInterface(sink);
    EXPECT_TRUE(testsupport::ConnectAuthRoad());
}

void SignIn(int userId)
{
    ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
    // An existing session returns early and ignores userId, so the first user signed in stays for
    // the whole process.
    if (login->IsLoggedIn())
        return;
    login->LoginWithQELcode(Lab().SignInCode(userId));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return login->IsLoggedIn(); }));
}

const rapidjson::Document& Seed()
{
    // Parsed once on first use; a missing or unreadable file gives an empty, non-object document.
    static const rapidjson::Document seed = []
    {
        rapidjson::Document doc;
        QFile file(testsupport::SourceFolder() + "/lab/seed.json");
        if (file.open(QIODevice::ReadOnly))
        {
            const QByteArray text = file.readAll();
            doc.Parse(text.constData(), text.size());
        }
        return doc;
    }();
    return seed;
}

std::string WritePicture(const std::string& name, int width, int height, bool noise)
{
    QImage image(width, height, QImage::Format_RGB32);
    if (noise)
    {
        // The fixed seed makes the noise image byte-identical on every run; the top byte 0xff
        // keeps each pixel opaque.
        QRandomGenerator random(7);
        for (int y = 0; y < height; ++y)
        {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
    }
    else
    {
        QPainter p(&image);
        QLinearGradient g(0, 0, width, height);
        g.setColorAt(0, QColor(252, 11, 99));
        g.setColorAt(1, QColor(255, 211, 0));
        p.fillRect(image.rect(), g);
        p.setPen(QPen(Qt::white, 6));
        p.drawEllipse(QPoint(width / 2, height / 2), width / 4, height / 4);
    }
    // Pictures are written into the scratch home, which is removed with the TempDir when main
    // returns.
    const std::string path = g_home + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
}
}  // namespace hometest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Ignoring SIGPIPE makes a write to a closed socket return an error instead of ending the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    // HOME and the XDG folders point into this scratch directory before the lab or GUI start, so
    // no test touches the real user's files.
    testsupport::TempDir home("home-tests");
    g_home = home.Path();
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.Path() + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
    // The lab starts after the home is redirected, and its endpoints file is exported for the
    // program to find.
    corvane::test::LabProcess lab;
    g_lab = &lab;
    ::setenv("CORVANE_ENDPOINTS", lab.EndpointsFile().c_str(), 1);
    AppStartupSetting().bLabTest = true;
    ::unsetenv(StartupSetting::kDebugCodeVariable);
    // The recording engine in place of the program's.
    ::setenv("CORVANE_ENGINE_LIBRARY", FAKE_ENGINE_PATH, 1);

    testsupport::GuiApp();
    testsupport::LoadStringTablesOnce();
    // If the task queues fail to start, no test runs and the process exits with 1.
    if (!AppTaskManager().Init())
        return 1;
    const int result = RUN_ALL_TESTS();
    // The road and streaming engine stop while the task queues still run; the lab goes last, after
    // the program has stopped using it.
    if (g_roadStarted)
    {
        testsupport::StopServiceRoad();
        ManagerNS::CStreamingManager::Instance().UnInit();
    }
    AppTaskManager().Stop();
    lab.Stop();
    g_lab = nullptr;
    // The resource pack goes before the process does: Qt frees its list of
    // packs at exit but not the packs in it.
    QResource::unregisterResource(ResNS::ResourcePackPath());
    return result;
}
