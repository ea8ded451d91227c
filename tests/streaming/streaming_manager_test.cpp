// The streaming manager against the recording engine: the calls it makes, with
// every settings value in order, for each operation; the callbacks; the
// stream-address throttle and reply; volumes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "FakeEngineAccess.h"
#include "boundedjson/BoundedJson.h"
#include "program/ProgramTestSupport.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/streaming/StreamingManager.h"
#include "support/HttplibServerThread.h"

using ManagerNS::CStreamingManager;
using ManagerNS::CStreamUrlThrottle;
using ManagerNS::StreamingSetting;
using Calls = std::vector<std::string>;
namespace sdk = nsStreamSDK;

namespace
{
// "key=value", with "!" for a default.
std::string V(const char* key, const std::string& value, bool isDefault = false)
{
    // Every expected call below is spelled with these helpers, so they must give the exact text
    // that Fake().Take() returns. For example, V("w", 640) gives "w=640" and V("w", 0, true) gives
    // "w=0!".
    return std::string(key) + "=" + value + (isDefault ? "!" : "");
}
// The number is written with std::to_string, so 30 becomes "30" and the text form above does the
// rest.
std::string V(const char* key, int value, bool isDefault = false)
{
    return V(key, std::to_string(value), isDefault);
}
// Joins the entries with ";" inside brackets. For example, {"a=1", "b=2!"} gives "[a=1;b=2!]", and
// an empty list gives "[]".
std::string Data(std::initializer_list<std::string> values)
{
    // The ";" goes only between entries, because text is still empty when the first one is added.
    std::string text;
    for (const auto& v : values)
        text += (text.empty() ? "" : ";") + v;
    return "[" + text + "]";
}

// A global setting as the engine receives it, in this order. First come six defaults: base size,
// output size and bitrate at 0, and frame rate 30. Then come the set values: base width and
// height, then the quality as the bitrate, then output width and height. The frame rate is never
// set beyond its default.
std::string GlobalData(int width, int height, int quality)
{
    return Data({V(sdk::kVideoBaseWidthKey, 0, true), V(sdk::kVideoBaseHeightKey, 0, true),
                 V(sdk::kVideoOutputWidthKey, 0, true), V(sdk::kVideoOutputHeightKey, 0, true),
                 V(sdk::kVideoBitrateKey, 0, true), V(sdk::kVideoFrameRateKey, 30, true),
                 V(sdk::kVideoBaseWidthKey, width), V(sdk::kVideoBaseHeightKey, height),
                 V(sdk::kVideoBitrateKey, quality), V(sdk::kVideoOutputWidthKey, width),
                 V(sdk::kVideoOutputHeightKey, height)});
}
// A camera source's data: three defaults (an empty device, base width and height 0), then the
// device set to the chosen id.
std::string CameraData(const std::string& id)
{
    return Data({V(sdk::kDeviceKey, "", true), V(sdk::kVideoBaseWidthKey, 0, true),
                 V(sdk::kVideoBaseHeightKey, 0, true), V(sdk::kDeviceKey, id)});
}
// Both audio sources, types 3 and 4, are made and updated with this same data: only the device
// key, at its default.
const std::string kAudioData = "[" + V(sdk::kDeviceKey, "default", true) + "]";

// A preview target that drops every frame. The recorded calls show it as "sink" wherever the
// manager passes it on.
class Sink : public sdk::SourceFilterInterface
{
public:
    void InputFrame(const void*, unsigned, int) override {}
};

class StreamingManagerTest : public ::testing::Test
{
protected:
    // Resets the shared engine state and builds a new manager with its hooks. Because the table
    // tests call SetUp once per case, the old manager is replaced here.
    void SetUp() override
    {
        // The engine's recorded calls and its result switches are shared across managers, so they
        // are cleared before each new manager.
        Fake().Reset();
        // Table tests call this again per case: what a case saw starts empty.
        connected = 0;
        dcCounts.clear();
        posted.clear();
        // The manager reaches the engine only through the library object it is given here, and
        // that object comes from FakeLibrary().
        manager = std::make_unique<CStreamingManager>(FakeLibrary());
        ManagerNS::StreamingHooks hooks;
        // Each stream-connected report raises connected by one, so tests compare it with a value
        // taken before the step.
        hooks.onStreamConnected = [this] { ++connected; };
        // Records the count passed with each disconnect report, in order.
        hooks.onStreamDC = [this](int count) { dcCounts.push_back(count); };
        // This key is read at each address request. "s k/1" goes out percent-encoded as
        // "s%20k%2F1" and must never show up in the log.
        hooks.sessionKey = [this] { return sessionKey; };
        manager->SetHooks(hooks);
        // The GUI queue: run at once on the posting thread (the tests join it).
        manager->SetGuiPoster([this](std::function<void()> task) { posted.push_back(task); });
        // The manager's clock reads nowMs, so a test moves time by changing that field, for
        // example to move past the address-request window.
        manager->SetClock([this] { return nowMs; });
        // The manager keeps a pointer to this set, so a later endpoints.Set or reassignment
        // changes where its next request goes.
        manager->SetEndpoints(&endpoints);
    }
    // The manager is destroyed here, while the fixture's sink, endpoints and log are still alive.
    void TearDown() override { manager.reset(); }

    // Runs an engine callback on a thread of its own, as the engine does.
    void FromEngine(const std::function<void(sdk::EventInterface&)>& call)
    {
        // The handler pointer is set by the manager's SetEventHandler call, and it is read under
        // the same mutex the engine state uses.
        sdk::EventInterface* handler;
        {
            std::lock_guard<std::mutex> lock(Fake().mutex);
            handler = Fake().handler;
        }
        // ASSERT_NE returns only from this helper, not from the test. If Init never bound a
        // handler, the failure is recorded and no callback runs.
        ASSERT_NE(handler, nullptr);
        // The callback runs on its own thread, as the engine would run it, and is joined at once.
        // This keeps the events strictly in order, and the by-reference capture stays valid.
        std::thread([&] { call(*handler); }).join();
    }
    void RunPosted()
    {
        // The queue is moved out before the tasks run, so a task that posts again adds to a new
        // queue rather than the vector being looped over.
        auto tasks = std::move(posted);
        // A moved-from vector is valid but its contents are unspecified, so it is cleared
        // explicitly.
        posted.clear();
        for (auto& task : tasks)
            task();
    }
    // Init and a preview; the calls so far are dropped.
    void Ready()
    {
        // Init binds the handler and applies the first preset. The sink then gives the manager a
        // preview, which a start needs.
        ASSERT_TRUE(manager->Init());
        manager->SetFilterInterface(sink);
        // Drops the calls made so far, so the test's expectations start with its own operation.
        Fake().Take();
    }

    // Collects everything the manager logs, for the searches on log.Text(). SetUp does not clear
    // it, so it spans every case of a table test.
    programtest::LogCapture log;
    std::unique_ptr<CStreamingManager> manager;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    // The WebApi base address. With SetFetch in place, port 9 only appears inside the request URL
    // that the fetch receives.
    ManagerNS::CEndpointSet endpoints{{{ManagerNS::Endpoint::WebApi, "http://127.0.0.1:9"}}};
    std::string sessionKey = "s k/1";
    // The starting time of 1000000 ms is where the throttle's logged times, such as 1001000, come
    // from.
    int64_t nowMs = 1000000;
    int connected = 0;
    std::vector<int> dcCounts;
    std::vector<std::function<void()>> posted;
};

// On Init, the manager applies the first preset (640x480, quality 400), asks for the cameras, and
// takes the first one, "cam1". It binds the event handler last.
TEST_F(StreamingManagerTest, InitAppliesTheFirstPresetPicksTheFirstCameraAndBindsTheHandler)
{
    ASSERT_TRUE(manager->Init());
    EXPECT_EQ(Fake().Take(),
              (Calls{"Init", "ApplyGlobalSetting" + GlobalData(640, 480, 400), "GetCameraList", "SetEventHandler(set)"}));
    EXPECT_EQ(manager->GetStreamingSetting().camera, "cam1");
    ASSERT_EQ(manager->GetResolutionList().size(), 2u);
    EXPECT_EQ(manager->GetResolutionList()[1].name, "Smooth");
    EXPECT_EQ(manager->GetResolutionList()[1].qualityValue, 200);
    EXPECT_NE(log.Text().find("Streaming SDK init done"), std::string::npos);
}

// After a refused engine Init, nothing else is called, and no camera is chosen.
TEST_F(StreamingManagerTest, FailedEngineInitSetsNothingUp)
{
    Fake().initResult = false;
    EXPECT_FALSE(manager->Init());
    EXPECT_EQ(Fake().Take(), (Calls{"Init"}));
    EXPECT_EQ(manager->GetStreamingSetting().camera, "");
}

TEST_F(StreamingManagerTest, NoCameraLeavesTheCameraEmptyAndStartFails)
{
    // With an empty camera list, Init still succeeds but the camera setting stays empty. That
    // makes the later start fail at the camera step, before the engine's Start.
    Fake().cameras.clear();
    ASSERT_TRUE(manager->Init());
    EXPECT_EQ(manager->GetStreamingSetting().camera, "");
    manager->SetFilterInterface(sink);
    Fake().Take();
    EXPECT_FALSE(manager->StartStreaming());
    const Calls calls = Fake().Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start"), 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("No Camera found"), std::string::npos);
    EXPECT_NE(text.find("No available camera"), std::string::npos);
    EXPECT_NE(text.find("UpdateSettingCamera error!"), std::string::npos);
}

// resolution 1 picks the second preset, so the global setting carries quality 200. The server and
// token, query included, go into the stream config exactly as set.
TEST_F(StreamingManagerTest, StartBuildsAudioCameraSceneAndStreamThenStarts)
{
    Ready();
    manager->GetStreamingSetting().server = "rtmp://127.0.0.1/live/";
    manager->GetStreamingSetting().token = "abc?x=1";
    manager->GetStreamingSetting().resolution = 1;
    ASSERT_TRUE(manager->StartStreaming());
    // The microphone (type 3) and speaker (type 4) each get a linear volume of 1.0 and a gain of
    // -13.9794 dB, which is the 20 % setting. The camera is placed at the canvas size the engine
    // reports, 1280x720, and the stream config comes just before Start.
    EXPECT_EQ(Fake().Take(),
              (Calls{
                  "ApplyGlobalSetting" + GlobalData(640, 480, 200),
                  "CreateSource(3)" + kAudioData + "->s1",
                  "SetSourceVolume(s1,1.0000)",
                  "SetSourceVolumeDb(s1,-13.9794)",
                  "CreateSource(4)" + kAudioData + "->s2",
                  "SetSourceVolume(s2,1.0000)",
                  "SetSourceVolumeDb(s2,-13.9794)",
                  "GetCanvasSize",
                  "CreateSource(0)" + CameraData("cam1") + "->s3",
                  "AddSceneItem(0,s3,0 0 1280 720 2 1)->i1",
                  "SetSceneItemFactor(i1,1.0000)",
                  "SetPreviewFilter(sink)",
                  "SetStreamConfig" + Data({V(sdk::kStreamServerKey, "rtmp://127.0.0.1/live/"),
                                            V(sdk::kStreamTokenKey, "abc?x=1")}),
                  "Start",
              }));
}

// A second start reuses what the first made: it updates sources s2 and s3 and item i1 instead of
// creating them. The disabled microphone's s1 is only dropped.
TEST_F(StreamingManagerTest, SecondStartUpdatesSourcesAndItemAndADisabledMicrophoneIsOnlyForgotten)
{
    Ready();
    ASSERT_TRUE(manager->StartStreaming());
    Fake().Take();
    manager->GetStreamingSetting().micEnabled = 0;
    manager->GetStreamingSetting().speakerVolume = 100;
    ASSERT_TRUE(manager->StartStreaming());
    const std::string stream =
        "SetStreamConfig" + Data({V(sdk::kStreamServerKey, StreamingSetting().server), V(sdk::kStreamTokenKey, "7395")});
    // speakerVolume 100 gives 0 dB on s2, which is 20·log10(100/100).
    EXPECT_EQ(Fake().Take(), (Calls{
                                 "ApplyGlobalSetting" + GlobalData(640, 480, 400),
                                 "drop s1",
                                 "UpdateSource(s2)" + kAudioData,
                                 "SetSourceVolume(s2,1.0000)",
                                 "SetSourceVolumeDb(s2,0.0000)",
                                 "GetCanvasSize",
                                 "UpdateSource(s3)" + CameraData("cam1"),
                                 "UpdateSceneItem(i1,0 0 1280 720 2 1)",
                                 "SetSceneItemFactor(i1,1.0000)",
                                 "SetPreviewFilter(sink)",
                                 stream,
                                 "Start",
                             }));
    // Enabled again: a new source.
    manager->GetStreamingSetting().micEnabled = 1;
    // Turning the microphone back on creates a new source. Ids are not reused, so it is s4, not
    // s1.
    manager->UpdateSettingAudio(manager->GetStreamingSetting());
    const Calls calls = Fake().Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "CreateSource(3)" + kAudioData + "->s4");
}

// Each case refuses one step of the start, and the log line shows which one. Only a refused engine
// Start gets as far as calling Start.
TEST_F(StreamingManagerTest, StartFailures)
{
    struct Case
    {
        const char* name;
        bool withPreview;
        bool applyResult;
        bool createFails;
        bool startResult;
        const char* logged;
        bool startCalled;
    };
    const Case cases[] = {
        {"no preview widget", false, true, false, true, "UpdateSettingCamera error!", false},
        {"global setting refused", true, false, false, true, "__UpdateGlobalSetting error!", false},
        {"camera source refused", true, true, true, true, "UpdateSettingCamera error!", false},
        {"engine start refused", true, true, false, false, "Fail to start streaming", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp is called again per case, giving each case a new manager and reset
        // engine results. log keeps the earlier cases' text.
        SetUp();
        ASSERT_TRUE(manager->Init());
        if (c.withPreview)
            manager->SetFilterInterface(sink);
        Fake().applyResult = c.applyResult;
        Fake().createSourceFails = c.createFails;
        Fake().startResult = c.startResult;
        // Drops the Init calls, so the count of "Start" covers only this start.
        Fake().Take();
        EXPECT_FALSE(manager->StartStreaming());
        const Calls calls = Fake().Take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start"), c.startCalled ? 1 : 0);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos);
    }
}

TEST_F(StreamingManagerTest, GonePreviewWidgetFailsTheStart)
{
    // sink.reset() drops the test's shared pointer to the preview. The start then fails after the
    // two audio sources and before the canvas size is asked, so no camera source is made.
    Ready();
    sink.reset();
    EXPECT_FALSE(manager->StartStreaming());
    const Calls calls = Fake().Take();
    EXPECT_EQ(calls, (Calls{"ApplyGlobalSetting" + GlobalData(640, 480, 400), "CreateSource(3)" + kAudioData + "->s1",
                            "SetSourceVolume(s1,1.0000)", "SetSourceVolumeDb(s1,-13.9794)",
                            "CreateSource(4)" + kAudioData + "->s2", "SetSourceVolume(s2,1.0000)",
                            "SetSourceVolumeDb(s2,-13.9794)"}));
}

// A callback sequence over a whole run: starting, started, two reconnects, reconnected, stopping,
// stopped.
TEST_F(StreamingManagerTest, CallbacksDriveBroadcastingAndTheChannelManager)
{
    Ready();
    ASSERT_TRUE(manager->StartStreaming());
    FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
    // "starting" alone does not count as broadcasting; only "started" does, and it also fires the
    // stream-connected hook once.
    EXPECT_FALSE(manager->IsBroadcasting());
    FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
    EXPECT_TRUE(manager->IsBroadcasting());
    EXPECT_EQ(connected, 1);
    EXPECT_NE(log.Text().find("streaming started with X264"), std::string::npos);

    // While broadcasting: no restart, only the stream-connected step again; the
    // address comes from the setting without a request.
    Fake().Take();
    // A start while broadcasting returns false and makes no engine calls, but it reports the
    // stream as connected again, so connected goes from 1 to 2.
    EXPECT_FALSE(manager->StartStreaming());
    EXPECT_EQ(connected, 2);
    int fetches = 0;
    // The comma operator counts the call and then returns false. A zero count afterwards shows
    // that no request was made.
    manager->SetFetch([&](const std::string&, std::string&) { return ++fetches, false; });
    manager->GetStreamingSetting().key = "abc";
    std::string server, key;
    EXPECT_TRUE(manager->GetStreamingUrl(server, key));
    EXPECT_EQ(server, StreamingSetting().server);
    EXPECT_EQ(key, "abc");
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE(Fake().Take().empty());

    FromEngine([](sdk::EventInterface& h) { h.OnReconnecting(2); });
    FromEngine([](sdk::EventInterface& h) { h.OnReconnecting(4); });
    // The count is the number of reconnect reports (2), not the engine's argument (4). The
    // argument only appears in the "reconnecting in 4" log line.
    EXPECT_EQ(manager->ReconnectCount(), 2);
    EXPECT_TRUE(dcCounts.empty());  // posted, not run on the engine's thread
    RunPosted();
    // The hook is posted rather than called, so it runs only in RunPosted. It receives the running
    // count: 1, then 2.
    EXPECT_EQ(dcCounts, (std::vector<int>{1, 2}));
    // The encoder type set here is the one the reconnect log line names.
    Fake().encoderType = 3;
    FromEngine([](sdk::EventInterface& h) { h.OnReconnected(); });
    // A reconnect resets the count to 0 and reports the stream as connected, making three reports
    // in all.
    EXPECT_EQ(manager->ReconnectCount(), 0);
    EXPECT_EQ(connected, 3);
    EXPECT_NE(log.Text().find("streaming reconnected with Nvidia NVENC"), std::string::npos);

    FromEngine([](sdk::EventInterface& h) { h.OnStopping(); });
    // "stopping" keeps the broadcasting state, and only "stopped" clears it.
    EXPECT_TRUE(manager->IsBroadcasting());
    FromEngine([](sdk::EventInterface& h) { h.OnStopped(); });
    EXPECT_FALSE(manager->IsBroadcasting());
    const std::string text = log.Text();
    for (const char* line : {"streaming starting", "streaming stopping", "streaming stopped", "streaming reconnecting in 4"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Any stop ends a run the driver started, live or still making its first
// connection; only a plain stop with no run at all is refused, with the error
// line. A forced one stops the engine even then. Whatever the stop found, the
// next go-live goes live on its run's "started": only a run the stop ended
// owes a "stopped" first.
TEST_F(StreamingManagerTest, StopTable)
{
    // How far a run got before the stop, and how it ended.
    enum Run
    {
        None,          // never started
        Connecting,    // started, "started" not come yet
        Live,          // "started" came
        EndedAlone,    // "started", then the run's own "stopped"
        EndedInStart,  // the same, all inside the engine's Start
        Refused,       // the engine's Start failed
    };
    struct Case
    {
        const char* name;
        Run run;
        bool force;
        Calls expected;
    };
    // A stop detaches the preview, stops the engine, and drops the camera's item and source. The
    // audio sources stay, because they are kept between starts.
    const Calls stops{"SetPreviewFilter(null)", "Stop", "drop i1", "drop s3", "SetSourceFilter(null,null)"};
    // Without any start there is no camera item or source, so a forced stop has only the detaching
    // steps to do.
    const Calls stopsWithoutCamera{"SetPreviewFilter(null)", "Stop", "SetSourceFilter(null,null)"};
    const Case cases[] = {
        {"no run", None, false, {}},
        {"no run, forced", None, true, stopsWithoutCamera},
        {"connecting", Connecting, false, stops},
        {"connecting, forced", Connecting, true, stops},
        {"live", Live, false, stops},
        {"live, forced", Live, true, stops},
        {"ended by itself", EndedAlone, false, {}},
        {"ended by itself, forced", EndedAlone, true, stops},
        {"ended by itself inside the engine's start", EndedInStart, false, {}},
        {"ended by itself inside the engine's start, forced", EndedInStart, true, stops},
        {"start refused", Refused, false, {}},
        {"start refused, forced", Refused, true, stops},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Ready();
        // duringStart runs inside the engine's Start. All three events come before StartStreaming
        // returns, so the run is already over when it does.
        if (c.run == EndedInStart)
            Fake().duringStart = [](sdk::EventInterface& h)
            {
                h.OnStarting();
                h.OnStarted();
                h.OnStopped();
            };
        // Only the Refused case has the engine's Start fail, and StartStreaming then returns
        // false.
        Fake().startResult = c.run != Refused;
        if (c.run != None)
        {
            ASSERT_EQ(manager->StartStreaming(), c.run != Refused);
        }
        if (c.run == Connecting || c.run == Live || c.run == EndedAlone)
            FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
        if (c.run == Live || c.run == EndedAlone)
            FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
        if (c.run == EndedAlone)
            FromEngine([](sdk::EventInterface& h) { h.OnStopped(); });
        // Only a run that is connecting or live counts as the engine's run. A run that ended by
        // itself, or was refused, leaves none.
        EXPECT_EQ(manager->HasEngineRun(), c.run == Connecting || c.run == Live);
        Fake().Take();
        // The log's size before the stop, so that stopLog holds only what the stop itself logged.
        const size_t logged = log.Text().size();
        manager->StopStreaming(c.force);
        EXPECT_EQ(Fake().Take(), c.expected);
        const std::string stopLog = log.Text().substr(logged);
        // The "not started" line appears exactly in the cases that make no calls, which are the
        // plain stops with no run to end.
        EXPECT_EQ(stopLog.find("Try to stop streaming while it's not started") != std::string::npos,
                  c.expected.empty());
        // Nothing to stop is no fault: the own session's end stops before the engine may have started.
        EXPECT_EQ(stopLog.find("(ERROR)"), std::string::npos) << stopLog;
        EXPECT_FALSE(manager->HasEngineRun());
        EXPECT_FALSE(manager->IsBroadcasting());

        Fake().duringStart = nullptr;
        Fake().startResult = true;
        // A stop that ended a live or connecting run is still owed that run's "stopped". It is
        // delivered first, as the engine would, before the next run starts.
        if (c.run == Connecting || c.run == Live)
            FromEngine([](sdk::EventInterface& h) { h.OnStopped(); });
        const int before = connected;
        ASSERT_TRUE(manager->StartStreaming());
        FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
        FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
        EXPECT_TRUE(manager->IsBroadcasting()) << "the next run's \"started\" was taken for a stopped run's";
        EXPECT_EQ(connected, before + 1);
    }
}

// The engine's Stop returns at once; its "stopped" follows once the old
// connection is closed, seconds later on a stuck peer. A go-live meanwhile
// starts the engine again (its Start cuts the old close short), "connected"
// comes from the new stream alone, and the old run's late end leaves the new
// one alone.
TEST_F(StreamingManagerTest, GoLiveRightAfterAStopStartsTheEngineAgain)
{
    Ready();
    ASSERT_TRUE(manager->StartStreaming());
    FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
    FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
    ASSERT_EQ(connected, 1);

    manager->StopStreaming(false);
    EXPECT_FALSE(manager->IsBroadcasting());
    Fake().Take();
    // The new start is made while the old run's "stopped" is still pending, and it must still
    // reach the engine's Start.
    ASSERT_TRUE(manager->StartStreaming()) << "the go-live after the stop was refused";
    const Calls calls = Fake().Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Start");
    EXPECT_EQ(connected, 1) << "connected reported before the new stream is up";
    // This start must not be handled as a start while broadcasting.
    EXPECT_EQ(log.Text().find("it is broadcasting now"), std::string::npos);

    // The engine's order: the old run's end, then the new run.
    FromEngine([](sdk::EventInterface& h) { h.OnStopping(); });
    // The old run's late "stopped" leaves the new run's state alone, and the new run goes live on
    // its own "started".
    FromEngine([](sdk::EventInterface& h) { h.OnStopped(); });
    EXPECT_FALSE(manager->IsBroadcasting());
    EXPECT_EQ(connected, 1);
    FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
    FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
    EXPECT_TRUE(manager->IsBroadcasting());
    EXPECT_EQ(connected, 2);

    // The new run reconnects as its own: its count starts at 1.
    FromEngine([](sdk::EventInterface& h) { h.OnReconnecting(1); });
    RunPosted();
    EXPECT_EQ(dcCounts, (std::vector<int>{1}));
    FromEngine([](sdk::EventInterface& h) { h.OnReconnected(); });
    EXPECT_EQ(connected, 3);

    // And a plain stop ends it.
    Fake().Take();
    manager->StopStreaming(false);
    const Calls stop = Fake().Take();
    // A plain stop of the new run stops the engine exactly once.
    EXPECT_EQ(std::count(stop.begin(), stop.end(), "Stop"), 1);
    EXPECT_FALSE(manager->IsBroadcasting());
}

// Events the engine delivers after a stop belong to the stopped run, also
// when the run was still making its first connection at a plain stop (the
// go-live ended before the ingest answered): the engine is told to stop, and
// none of them makes the driver live, reports "connected" or counts a
// reconnect; the next go-live starts and goes live as usual.
TEST_F(StreamingManagerTest, EventsOfAStoppedRunDeliveredLateChangeNothing)
{
    // connectedFirst says whether the run was live before the stop. force picks a plain or a
    // forced stop. late is the event delivered after the stop.
    struct Case
    {
        const char* name;
        bool connectedFirst;  // the run had been reported live before the stop
        bool force;
        std::function<void(sdk::EventInterface&)> late;
    };
    const Case cases[] = {
        {"started, after a plain stop while connecting", false, false, [](sdk::EventInterface& h) { h.OnStarted(); }},
        {"reconnecting, after a plain stop while connecting", false, false,
         [](sdk::EventInterface& h) { h.OnReconnecting(1); }},
        {"started", false, true, [](sdk::EventInterface& h) { h.OnStarted(); }},
        {"reconnecting", true, true, [](sdk::EventInterface& h) { h.OnReconnecting(2); }},
        {"reconnected", true, true, [](sdk::EventInterface& h) { h.OnReconnected(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Ready();
        ASSERT_TRUE(manager->StartStreaming());
        FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
        if (c.connectedFirst)
            FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
        const int before = connected;
        Fake().Take();
        manager->StopStreaming(c.force);
        const Calls stop = Fake().Take();
        // Even a run that was still connecting when a plain stop came is stopped at the engine.
        EXPECT_EQ(std::count(stop.begin(), stop.end(), "Stop"), 1) << "the engine's run was not stopped";
        // After RunPosted, none of these late events is broadcasting, adds a connected report,
        // posts a disconnect count, or raises the reconnect count.
        FromEngine(c.late);
        RunPosted();
        EXPECT_FALSE(manager->IsBroadcasting());
        EXPECT_EQ(connected, before);
        EXPECT_TRUE(dcCounts.empty());
        EXPECT_EQ(manager->ReconnectCount(), 0);
        // The stopped run's own end comes next, then a new start that must behave normally.
        FromEngine([](sdk::EventInterface& h) { h.OnStopping(); });
        FromEngine([](sdk::EventInterface& h) { h.OnStopped(); });

        ASSERT_TRUE(manager->StartStreaming());
        FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
        FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
        EXPECT_TRUE(manager->IsBroadcasting());
        EXPECT_EQ(connected, before + 1);
    }
}

// A forced stop while the engine has no run (the engine then sends no
// "stopped"), never started or ended by itself, leaves nothing behind that
// would swallow the next run's events.
TEST_F(StreamingManagerTest, AForcedStopWithoutARunLeavesTheNextGoLiveAlone)
{
    // endedAlone: a run went live and then ended on its own "stopped".
    struct Case
    {
        const char* name;
        bool endedAlone;  // a run went live and ended without a stop
    };
    for (const Case& c : {Case{"never started", false}, Case{"the run ended by itself", true}})
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Ready();
        if (c.endedAlone)
        {
            ASSERT_TRUE(manager->StartStreaming());
            FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
            FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
            FromEngine([](sdk::EventInterface& h) { h.OnStopped(); });
        }
        const int before = connected;
        // Two forced stops in a row with no engine run. The engine sends no "stopped" for them, so
        // the next run's events must not be taken as one.
        manager->StopStreaming(true);
        manager->StopStreaming(true);
        ASSERT_TRUE(manager->StartStreaming());
        FromEngine([](sdk::EventInterface& h) { h.OnStarting(); });
        FromEngine([](sdk::EventInterface& h) { h.OnStarted(); });
        EXPECT_TRUE(manager->IsBroadcasting());
        EXPECT_EQ(connected, before + 1);
    }
}


// Nothing made through the engine may outlive UnInit: left to the exit, it
// would be destroyed after the engine library's own data.
TEST_F(StreamingManagerTest, UnInitReleasesWhatItMadeThroughTheEngineBeforeTheEngine)
{
    // UnInit detaches and stops the engine, drops the camera item, then the sources, then destroys
    // the engine. Nothing the manager made through the engine may still be alive at the end.
    struct Case
    {
        const char* name;
        bool started;
        Calls expected;
    };
    const Calls detach{"SetEventHandler(null)", "SetPreviewFilter(null)", "Stop"};
    // Builds the expected call list: the three detaching steps, then the case's own tail.
    auto with = [&](Calls tail)
    {
        Calls all = detach;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The sources go in no particular order ("drop s*"), but all of them after
    // the camera's scene item and before the engine.
    auto sourcesAnyOrder = [](Calls calls)
    {
        std::vector<std::string> sources;
        for (std::string& call : calls)
            if (call.rfind("drop s", 0) == 0)
            {
                sources.push_back(call);
                call = "drop s*";
            }
        std::sort(sources.begin(), sources.end());
        calls.insert(calls.end(), sources.begin(), sources.end());
        return calls;
    };
    const Case cases[] = {
        {"after a start", true, with({"drop i1", "drop s*", "drop s*", "drop s*",
                                      "DestoryCastor, data objects alive 0"})},
        {"never started", false, with({"DestoryCastor, data objects alive 0"})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Ready();
        if (c.started)
        {
            ASSERT_TRUE(manager->StartStreaming());
            // The audio settings are kept between starts.
            EXPECT_GT(Fake().liveData.load(), 0);
        }
        Fake().Take();
        manager->UnInit();
        Calls expected = c.expected;
        if (c.started)
            expected.insert(expected.end(), {"drop s1", "drop s2", "drop s3"});
        EXPECT_EQ(sourcesAnyOrder(Fake().Take()), expected);
        EXPECT_EQ(Fake().liveData.load(), 0);
        // Again, and every later operation: nothing reaches the engine.
        manager->UnInit();
        manager->StopStreaming(true);
        EXPECT_FALSE(manager->StartStreaming());
        EXPECT_EQ(manager->GetCameraList(), nullptr);
        manager.reset();
        EXPECT_EQ(Fake().Take(), Calls{});
    }
}

// After UnInit, a new Init makes a new engine. The next start then creates both audio sources and
// the camera again instead of updating them.
TEST_F(StreamingManagerTest, InitAfterUnInitStartsWithAFreshEngine)
{
    Ready();
    ASSERT_TRUE(manager->StartStreaming());
    manager->UnInit();
    Fake().Take();
    ASSERT_TRUE(manager->Init());
    manager->SetFilterInterface(sink);
    ASSERT_TRUE(manager->StartStreaming());
    const Calls calls = Fake().Take();
    // The old sources are gone: both audio sources and the camera are made anew.
    int created = 0;
    for (const std::string& call : calls)
        created += call.rfind("CreateSource(", 0) == 0;
    EXPECT_EQ(created, 3);
    EXPECT_EQ(calls.back(), "Start");
}

// ChangeCamera applies the chosen preset and creates the camera source. It sends the source's
// frames to the given preview with SetSourceFilter, rather than setting a preview filter. No audio
// exists yet, so the camera is s1.
TEST_F(StreamingManagerTest, ChangeCameraPreviewsTheChosenCamera)
{
    Ready();
    StreamingSetting setting;
    setting.camera = "cam2";
    setting.resolution = 1;
    auto preview = std::make_shared<Sink>();
    ASSERT_TRUE(manager->ChangeCamera(setting, preview));
    EXPECT_EQ(Fake().Take(), (Calls{"ApplyGlobalSetting" + GlobalData(640, 480, 200), "GetCanvasSize",
                                    "CreateSource(0)" + CameraData("cam2") + "->s1", "SetSourceFilter(s1,sink)",
                                    "AddSceneItem(0,s1,0 0 1280 720 2 1)->i1", "SetSceneItemFactor(i1,1.0000)"}));
    EXPECT_TRUE(manager->RemoveCameraSource());
    // Removing the camera drops its item and source, then clears the source filter.
    EXPECT_EQ(Fake().Take(), (Calls{"drop i1", "drop s1", "SetSourceFilter(null,null)"}));

    setting.camera.clear();
    // With no camera chosen, the change fails after the canvas size is read, and no source is
    // made.
    EXPECT_FALSE(manager->ChangeCamera(setting, nullptr));
    EXPECT_EQ(Fake().Take(), (Calls{"ApplyGlobalSetting" + GlobalData(640, 480, 200), "GetCanvasSize"}));
}

TEST_F(StreamingManagerTest, VolumesInDecibels)
{
    struct Case
    {
        double percent;
        double decibels;
    };
    // The table matches 20·log10(percent/100). For example, 50 gives -6.0206 and 1 gives -40. At 0
    // the result is negative infinity, which EXPECT_NEAR cannot compare, so it is checked with
    // isinf.
    const Case cases[] = {{0, -INFINITY}, {100, 0.0}, {50, -6.0206}, {20, -13.9794}, {1, -40.0}};
    for (const Case& c : cases)
    {
        const double db = CStreamingManager::PercentToDecibels(c.percent);
        if (std::isinf(c.decibels))
            EXPECT_TRUE(std::isinf(db) && db < 0) << c.percent;
        else
            EXPECT_NEAR(db, c.decibels, 1e-4) << c.percent;
    }
    Ready();
    // Before any audio source exists, a volume change makes no engine call.
    manager->SetMicVolume(50);  // no microphone source yet: nothing
    EXPECT_TRUE(Fake().Take().empty());
    // Creates the microphone (s1) and speaker (s2), so the volume changes below have sources to
    // act on.
    manager->UpdateSettingAudio(manager->GetStreamingSetting());
    Fake().Take();
    manager->SetMicVolume(0);
    manager->SetSpeakerVolume(50);
    // The linear volume stays at 1.0, and the page's level is sent as decibels: 0 % gives -inf and
    // 50 % gives -6.0206.
    EXPECT_EQ(Fake().Take(), (Calls{"SetSourceVolume(s1,1.0000)", "SetSourceVolumeDb(s1,-inf)",
                                    "SetSourceVolume(s2,1.0000)", "SetSourceVolumeDb(s2,-6.0206)"}));
    // The page's volumes do not write into the setting, so micVolume keeps its 20.
    EXPECT_EQ(manager->GetStreamingSetting().micVolume, 20);
}

// The broadcast page's mute button and sliders: what it shows is what the
// engine captures, at each go-live of a run, not the setting's 20 %.
TEST_F(StreamingManagerTest, ThePagesVolumesHoldAcrossEveryGoLive)
{
    struct Step
    {
        const char* name;
        std::function<void()> before;  // on the page before this go-live
        Calls volumes;                 // microphone s1, then speaker s2
    };
    // Each step changes the page, then forces a stop and starts again. The decibel calls of that
    // start must carry the page's levels, including a mute kept across a go-live with no change.
    const Step steps[] = {
        {"speaker slider moved before the first go-live", [this] { manager->SetSpeakerVolume(50); },
         {"SetSourceVolumeDb(s1,-13.9794)", "SetSourceVolumeDb(s2,-6.0206)"}},
        {"microphone muted while live", [this] { manager->SetMicVolume(0); },
         {"SetSourceVolumeDb(s1,-inf)", "SetSourceVolumeDb(s2,-6.0206)"}},
        {"still muted", [] {}, {"SetSourceVolumeDb(s1,-inf)", "SetSourceVolumeDb(s2,-6.0206)"}},
        {"unmuted to its slider", [this] { manager->SetMicVolume(100); },
         {"SetSourceVolumeDb(s1,0.0000)", "SetSourceVolumeDb(s2,-6.0206)"}},
    };
    Ready();
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.before();
        // A forced stop with no run makes no engine calls to worry about, so the loop can use it
        // even before the first start.
        manager->StopStreaming(true);
        Fake().Take();
        ASSERT_TRUE(manager->StartStreaming());
        Calls volumes;
        for (const auto& call : Fake().Take())
            if (call.rfind("SetSourceVolumeDb", 0) == 0)
                volumes.push_back(call);
        EXPECT_EQ(volumes, step.volumes);
    }
    EXPECT_EQ(manager->GetStreamingSetting().micVolume, 20);
}

// The window is 30000 ms, and the first call opens it at 0 as retry 1. The calls up to 29999 are
// retries 1 to 5. The sixth is refused and restarts the window at 29999, so 30000 and 59998 are
// retries 1 and 2. 59999 is 30000 ms after the restart and is Normal, opening a window at 59999,
// so 60000 is retry 1 again.
TEST(StreamUrlThrottleTest, Table)
{
    using V = CStreamUrlThrottle::Verdict;
    struct Step
    {
        int64_t at;
        V verdict;
        int count;
    };
    // Six within the window of the first call ever: five retries, the sixth
    // refused and the window restarted; the next is retry 1 again. A call
    // 30000 ms or more after the window start is normal.
    const Step steps[] = {
        {0, V::Retry, 1},          {10, V::Retry, 2},         {20, V::Retry, 3},  {29999, V::Retry, 4},
        {29999, V::Retry, 5},      {29999, V::Refused, 0},    {30000, V::Retry, 1}, {59998, V::Retry, 2},
        {59999, V::Normal, 0},     {60000, V::Retry, 1},      {200000, V::Normal, 0},
    };
    CStreamUrlThrottle throttle;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.at);
        EXPECT_EQ(throttle.Check(s.at), s.verdict);
        EXPECT_EQ(throttle.RetryCount(), s.count);
    }
}

// The fetch returns one fixed reply, so the throttle alone decides which calls make a request.
TEST_F(StreamingManagerTest, AddressRequestsAreThrottledAndTheSessionKeyStaysOutOfTheLog)
{
    Ready();
    std::vector<std::string> urls;
    manager->SetFetch(
        [&](const std::string& url, std::string& reply)
        {
            urls.push_back(url);
            reply = R"({"url":"rtmp://127.0.0.1:1935/live/abc?x=1"})";
            return true;
        });
    std::string server, key;
    // Five requests, at 1001000 through 1005000 ms, are retries 1 to 5. The sixth, at the same
    // time, is refused without a request, and the log gives the window start and the current time.
    for (int n = 1; n <= 5; ++n)
    {
        nowMs += 1000;
        EXPECT_TRUE(manager->GetStreamingUrl(server, key)) << n;
    }
    EXPECT_FALSE(manager->GetStreamingUrl(server, key));
    EXPECT_EQ(urls.size(), 5u);
    // The refusal restarted the window, so the next call at the same time is retry 1 and makes the
    // sixth request.
    EXPECT_TRUE(manager->GetStreamingUrl(server, key));
    EXPECT_EQ(urls.size(), 6u);
    EXPECT_EQ(urls[0], "http://127.0.0.1:9/auth/streamingrequest?region=TH&skey=s%20k%2F1");
    const std::string text = log.Text();
    EXPECT_NE(text.find("streamurl retry count=5"), std::string::npos);
    EXPECT_NE(text.find("streamurl retry too many times:1001000,1005000"), std::string::npos);
    // The logged request shows the skey as "***". Neither the encoded key nor the reply's token or
    // key appear anywhere in the log.
    EXPECT_NE(text.find("streamurl req=http://127.0.0.1:9/auth/streamingrequest?region=TH&skey=***"),
              std::string::npos);
    EXPECT_EQ(text.find("s%20k"), std::string::npos);
    EXPECT_EQ(text.find("abc"), std::string::npos);  // neither token nor key

    // 40000 ms after the restart is past the window, so the request is logged as normal, with its
    // time.
    nowMs += 40000;
    EXPECT_TRUE(manager->GetStreamingUrl(server, key));
    EXPECT_NE(log.Text().find("streamurl normal request=" + std::to_string(nowMs)), std::string::npos);
}

// On success, the server is the URL up to and including its last "/", and the token is the rest,
// query included. The key is the token cut at its last "?", so "a?b?c" gives "a?b". On failure the
// setting keeps its defaults, and the outputs are not checked.
TEST_F(StreamingManagerTest, ReplyParseTable)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool ok;
        const char* server;
        const char* token;
        const char* key;  // the key output, the caller passing "given"
    };
    // A default-constructed setting holds the values a failed parse must leave in place.
    const StreamingSetting defaults;
    // A valid start of an object: the oversized cases append to it, so they are refused for their
    // depth or size, not for a missing URL.
    const std::string good = R"({"url":"rtmp://1.2.3.4/live/abc",)";
    const std::vector<Case> cases = {
        {"token with query", R"({"url":"rtmp://1.2.3.4/live/abc?x=1"})", true, "rtmp://1.2.3.4/live/", "abc?x=1", "abc"},
        {"two queries: last one", R"({"url":"rtmp://h/live/a?b?c"})", true, "rtmp://h/live/", "a?b?c", "a?b"},
        {"token without query", R"({"url":"rtmp://1.2.3.4/live/abc"})", true, "rtmp://1.2.3.4/live/", "abc", "abc"},
        {"no url", R"({"other":1})", false, "", "", ""},
        {"url without slash", R"({"url":"abc"})", false, "", "", ""},
        {"url not a text", R"({"url":5})", false, "", "", ""},
        {"not json", "<html>", false, "", "", ""},
        // Refused before anything is read from them.
        {"nested too deep", good + R"("x":)" + std::string(300000, '[') + std::string(300000, ']') + "}", false, "",
         "", ""},
        {"too large", good + R"("pad":")" + std::string(DataNS::kMaxJsonBytes, 'x') + "\"}", false, "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new manager per case, never initialised: parsing needs no engine, and each case starts
        // from the default setting.
        CStreamingManager fresh(FakeLibrary());
        std::string server = "srv", key = "given";
        EXPECT_EQ(fresh.ParseStreamUrlReply(c.reply, server, key), c.ok);
        const StreamingSetting& s = fresh.GetStreamingSetting();
        if (c.ok)
        {
            EXPECT_EQ(server, c.server);
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(s.server, c.server);
            EXPECT_EQ(s.token, c.token);
            EXPECT_EQ(s.key, c.key);
        }
        else
        {
            EXPECT_EQ(s.server, defaults.server);
            EXPECT_EQ(s.token, defaults.token);
            EXPECT_EQ(s.key, defaults.key);
        }
    }
    EXPECT_NE(log.Text().find("error on parsing streamurl config"), std::string::npos);
}

TEST_F(StreamingManagerTest, AddressRequestOverHttpAndItsFailures)
{
    Ready();
    // A real HTTP server, so the request goes through the manager's own fetch: URL building,
    // status handling and the reply.
    httplib::Server server;
    // Written on the server's thread: the socket orders it, but the sanitizer
    // cannot see that.
    std::mutex mutex;
    std::string seenKey;
    int status = 200;
    server.Get("/auth/streamingrequest",
               [&](const httplib::Request& req, httplib::Response& res)
               {
                   std::lock_guard<std::mutex> lock(mutex);
                   // The server decodes the parameters, so it sees the session key as "s k/1" and
                   // the region as "TH".
                   seenKey = req.get_param_value("skey") + "|" + req.get_param_value("region");
                   res.status = status;
                   res.set_content(R"({"url":"rtmp://127.0.0.1:1935/live/k1?t=9"})", "application/json");
               });
    testsupport::HttplibServerThread<httplib::Server> thread;
    const int port = thread.Start(server);
    ASSERT_GT(port, 0);
    endpoints.Set(ManagerNS::Endpoint::WebApi, "http://127.0.0.1:" + std::to_string(port));

    std::string out, key;
    ASSERT_TRUE(manager->GetStreamingUrl(out, key));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seenKey, "s k/1|TH");
        // A 500 status is set for the next request, under the same mutex the handler uses.
        status = 500;
    }
    EXPECT_EQ(out, "rtmp://127.0.0.1:1935/live/");
    EXPECT_EQ(key, "k1");
    // The engine gets the token, query included.
    manager->UpdateStreamAddress();
    EXPECT_EQ(Fake().Take(), (Calls{"SetStreamConfig" + Data({V(sdk::kStreamServerKey, "rtmp://127.0.0.1:1935/live/"),
                                                               V(sdk::kStreamTokenKey, "k1?t=9")})}));

    // 60000 ms on is past the throttle window, so the next call makes a request. When the server
    // answers 500, the call fails and the stored token stays as it was.
    nowMs += 60000;
    manager->GetStreamingSetting().token = "kept";
    EXPECT_FALSE(manager->GetStreamingUrl(out, key));
    EXPECT_EQ(manager->GetStreamingSetting().token, "kept");
    // With no WebApi endpoint in the set, the address request fails.
    endpoints = ManagerNS::CEndpointSet();
    EXPECT_FALSE(manager->GetStreamingUrl(out, key));
}

TEST(StreamingEngineLibraryTest, MissingLibraryLeavesEveryOperationHarmless)
{
    // Neither a path that does not exist nor a bare library name loads a library, and CreateData
    // then returns nullptr.
    ManagerNS::CEngineLibrary missing("/nonexistent/libmerrow.so");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(missing.CreateData(), nullptr);
    ManagerNS::CEngineLibrary relative("libmerrow.so");
    EXPECT_FALSE(relative.IsLoaded());
    // A manager on a library that did not load fails Init, start, camera change and camera list.
    // Stop and UnInit on it run without error.
    CStreamingManager manager(missing);
    EXPECT_FALSE(manager.Init());
    EXPECT_FALSE(manager.StartStreaming());
    manager.StopStreaming(true);
    manager.UnInit();
    EXPECT_FALSE(manager.ChangeCamera(StreamingSetting(), nullptr));
    EXPECT_EQ(manager.GetCameraList(), nullptr);
}
}  // namespace
