// The streaming engine publishing to a real RTMP peer on loopback (ffmpeg in
// listen mode), its events, its sinks, and the driver on top of it.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "EngineFixture.h"
#include "RtmpPeer.h"
#include "program/ProgramTestSupport.h"
#include "support/LoopbackListener.h"
#include "support/WaitUntil.h"

using namespace enginetest;

namespace
{
// A sink that records frame sizes and can refuse frames.
class FrameSink : public sdk::SourceFilterInterface
{
public:
    FrameSink(int width, int height) : m_width(width), m_height(height) {}
    void InputFrame(const void* pixels, unsigned bytesPerRow, int height) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_frames;
        m_lastRow = bytesPerRow;
        m_lastHeight = height;
        m_alpha = static_cast<const uint8_t*>(pixels)[3];
        m_changed.notify_all();
    }
    bool CanAcceptFrame() override
    {
        ++m_asked;
        return m_accept;
    }
    void GetPreferredSize(int* width, int* height) override
    {
        *width = m_width;
        *height = m_height;
    }
    bool WaitFrames(int count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_frames >= count; });
    }
    int Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    // The last frame's shape, read under the lock: the engine keeps
    // delivering on its own thread while the test looks.
    struct Shape
    {
        unsigned row = 0;
        int height = 0;
        uint8_t alpha = 0;
    };
    Shape Last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_lastRow, m_lastHeight, m_alpha};
    }
    std::atomic<bool> m_accept{true};
    std::atomic<int> m_asked{0};

private:
    unsigned m_lastRow = 0;
    int m_lastHeight = 0;
    uint8_t m_alpha = 0;
    int m_width, m_height;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
};

TEST_F(EngineTest, ListsTheTestPatternWithoutACaptureDevice)
{
    auto cameras = castor->GetCameraList();
    ASSERT_TRUE(cameras);
    ASSERT_FALSE(cameras->empty());
    if (::access("/dev/video0", F_OK) != 0)
    {
        EXPECT_EQ(cameras->back().id, "merrow:testpattern");
    }
    EXPECT_EQ(castor->GetEncoderType(), sdk::EncoderX264);
}

TEST_F(EngineTest, RejectsBadGlobalSettingsAndAddresses)
{
    auto bad = Data();
    bad->SetInt(sdk::kVideoFrameRateKey, 500, false);
    EXPECT_FALSE(castor->ApplyGlobalSetting(bad));
    auto odd = Data();
    odd->SetInt(sdk::kVideoOutputWidthKey, 641, false);
    odd->SetInt(sdk::kVideoOutputHeightKey, 480, false);
    EXPECT_FALSE(castor->ApplyGlobalSetting(odd));
    auto none = Data();
    none->SetString(sdk::kDeviceKey, "no-such-camera", false);
    EXPECT_FALSE(castor->CreateSource(sdk::SourceCamera, none));

    // No usable address: Start refuses without an event.
    castor->Stop();
    EXPECT_FALSE(castor->Start());
    auto http = Data();
    http->SetString(sdk::kStreamServerKey, "http://127.0.0.1:1/live/", false);
    http->SetString(sdk::kStreamTokenKey, "x", false);
    castor->SetStreamConfig(http);
    EXPECT_FALSE(castor->Start());
    castor->SetEventHandler(nullptr);
    EXPECT_EQ(events.Count(), 0u);
}

TEST_F(EngineTest, PublishesH264AndAacToAnRtmpPeer)
{
    if (!NeedFfmpeg())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: no RTMP peer to publish to";
    Video(640, 480, 400, 30);
    TestPatternScene();
    int port = 0;
    const std::string file = (dir / "received.flv");
    streamtest::RtmpPeer peer;
    const std::string peerLog = dir / "peer.log";
    ASSERT_TRUE(peer.StartOnFreePort(port, file, peerLog));
    Target(port, "stream?token=abc");

    ASSERT_TRUE(castor->Start());
    EXPECT_TRUE(castor->Start());  // already running: no second start
    ASSERT_TRUE(events.WaitFor("started", 10s));
    ASSERT_TRUE(WaitSent(80, 20s));  // over 2.5 s at 30 fps
    castor->Stop();
    castor->Stop();
    ASSERT_TRUE(events.WaitFor("stopped", 5s));
    EXPECT_EQ(events.Folded(), (std::vector<std::string>{"starting", "started", "stopping", "stopped"}));
    ASSERT_TRUE(peer.WaitFinished(15s));

    std::ifstream logIn(peerLog);
    const std::string peerText((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
    // The peer names what the publisher asked for: application "live" (no
    // mismatch line) and the play path with its arguments.
    EXPECT_NE(peerText.find("Unexpected stream stream?token=abc, expecting stream"), std::string::npos) << peerText;
    EXPECT_EQ(peerText.find("App field don't match"), std::string::npos) << peerText;
    const std::string probe = streamtest::Probe(file);
    EXPECT_NE(probe.find("codec_name=h264\nwidth=640\nheight=480"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_GE(std::stod(probe.substr(at + 9)), 2.0) << probe;
}

TEST_F(EngineTest, EveryFrameComposedWhilePublishingIsSentOrCountedAsDropped)
{
    if (!NeedFfmpeg())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: no RTMP peer to publish to";
    // Frames composed while the connection is being made, and those still
    // queued when Stop comes, belong to the stream as much as the rest.
    Video(320, 240, 300, 30);
    TestPatternScene();
    int port = 0;
    streamtest::RtmpPeer peer;
    ASSERT_TRUE(peer.StartOnFreePort(port, dir / "all.flv"));
    Target(port, "stream");
    ASSERT_TRUE(castor->Start());
    ASSERT_TRUE(events.WaitFor("started", 10s));
    ASSERT_TRUE(WaitSent(30, 20s));
    castor->Stop();
    ASSERT_TRUE(events.WaitFor("stopped", 10s));
    sdk::StreamStatistics stats{};
    castor->GetStatistics(&stats);
    EXPECT_GE(stats.framesComposed, 30);
    EXPECT_GE(stats.framesSent + stats.framesDropped, stats.framesComposed)
        << "sent " << stats.framesSent << ", dropped " << stats.framesDropped;
    ASSERT_TRUE(peer.WaitFinished(15s));
}

TEST_F(EngineTest, LostAndRefusedConnectionsAreRetriedWithTheLatestAddress)
{
    if (!NeedFfmpeg())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: no RTMP peer to publish to";
    Video(320, 240, 200, 15);
    TestPatternScene();
    // First connect: nobody listens.
    const int deadPort = streamtest::FreeLoopbackPort();
    Target(deadPort, "stream");
    ASSERT_TRUE(castor->Start());
    ASSERT_TRUE(events.WaitFor("reconnecting", 15s));

    // The address changes while the engine retries; the retry takes the new one.
    int port = 0;
    streamtest::RtmpPeer first;
    ASSERT_TRUE(first.StartOnFreePort(port, dir / "first.flv"));
    Target(port, "stream");
    ASSERT_TRUE(events.WaitFor("reconnected", 20s));
    ASSERT_TRUE(WaitSent(10, 10s));

    // The peer goes away while publishing, then comes back.
    const size_t before = events.Count();
    first.Kill();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return events.Count() > before; }, 20s, 10ms));
    // The same port again. A peer that cannot listen there is tried again, and
    // its own words are shown if it never does.
    streamtest::RtmpPeer second;
    const std::string secondLog = dir / "second.log";
    bool listening = false;
    for (int attempt = 0; attempt < 3 && !listening; ++attempt)
    {
        listening = second.Start(port, dir / "second.flv", secondLog);
        if (!listening)
        {
            second.Kill();
            std::this_thread::sleep_for(500ms);
        }
    }
    ASSERT_TRUE(listening) << std::ifstream(secondLog).rdbuf();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return events.Folded().back() == "reconnected"; }, 20s, 10ms));
    castor->Stop();
    ASSERT_TRUE(events.WaitFor("stopped", 5s));
    EXPECT_EQ(events.Folded(), (std::vector<std::string>{"starting", "reconnecting", "reconnected", "reconnecting",
                                                         "reconnected", "stopping", "stopped"}));
}

TEST_F(EngineTest, StopReturnsWhileThePeerNeverAnswers)
{
    // A peer that takes the connection and never says a word: the engine's
    // RTMP handshake waits for its answer until Stop, or else until the
    // engine's own ten-second network time-out.
    int port = 0;
    const int fd = testsupport::ListenOnLoopback(port, SOCK_NONBLOCK);
    ASSERT_GE(fd, 0);
    TestPatternScene();
    Target(port, "stream");
    ASSERT_TRUE(castor->Start());
    int peer = -1;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0; }));
    // The handshake's first message (version byte and 1536 bytes) has come:
    // the engine now waits on the peer.
    constexpr int kHandshakeStart = 1537;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]
        {
            int ready = 0;
            return ::ioctl(peer, FIONREAD, &ready) == 0 && ready >= kHandshakeStart;
        }));

    // A stop that waited on the peer would end only with the time-out, ten
    // seconds after the connect began; half of that is far above any delay
    // of a loaded machine.
    const auto before = std::chrono::steady_clock::now();
    const auto bound = before + 5s;
    castor->Stop();
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(stopMs, 5000) << "Stop waited on the silent peer";
    // The handshake gave up at the stop: the run ends and lets go of the
    // connection while the peer still has said nothing.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
    EXPECT_TRUE(events.WaitFor("stopped", left)) << "the run ended only with the network time-out";
    ASSERT_TRUE(events.WaitFor("stopped", 10s));
    EXPECT_EQ(events.Folded(), (std::vector<std::string>{"starting", "stopping", "stopped"}));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]
        {
            char buffer[2048];
            return ::recv(peer, buffer, sizeof buffer, 0) == 0;  // read past what came: the end
        }));
    ::close(peer);
    ::close(fd);
}

// A peer (started with a small receive buffer) that the engine publishes to
// stops reading: what it left unread piles up in the engine's socket (in this
// process). Shrunk below that pile, the socket takes no byte more: the last
// packets and the close can only wait on the peer.
void Stall(streamtest::RtmpPeer& peer, int port)
{
    peer.Pause();
    const int engineSocket = streamtest::SocketConnectedTo(port);
    ASSERT_GE(engineSocket, 0);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]
        {
            int queued = 0;
            return ::ioctl(engineSocket, SIOCOUTQ, &queued) == 0 && queued >= 16384;
        },
        20s, 5ms));
    const int small = 4096;
    ASSERT_EQ(::setsockopt(engineSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
}

// Publishing at a low rate to a peer that then stalls.
class StalledPeerTest : public EngineTest
{
protected:
    void PublishThenStall(const char* file)
    {
        Video(640, 480, 400, 10);  // few frames: between them the connection is idle
        TestPatternScene();
        peer.receiveBuffer = 4096;
        ASSERT_TRUE(peer.StartOnFreePort(port, dir / file));
        Target(port, "stream");
        ASSERT_TRUE(castor->Start());
        ASSERT_TRUE(events.WaitFor("started", 10s));
        ASSERT_TRUE(WaitSent(2, 10s));
        ASSERT_NO_FATAL_FAILURE(Stall(peer, port));
    }

    streamtest::RtmpPeer peer;
    int port = 0;
};

TEST_F(StalledPeerTest, StopReturnsAtOnceAndTheCloseGoesOnBehindIt)
{
    if (!NeedFfmpeg())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: no RTMP peer to publish to";
    ASSERT_NO_FATAL_FAILURE(PublishThenStall("stalled.flv"));

    castor->Stop();
    // The trailer and the close wait up to two seconds each on the peer, on
    // the engine's thread: Stop is back while they still do, the connection
    // open and the run not yet ended.
    EXPECT_GE(streamtest::SocketConnectedTo(port), 0) << "Stop waited for the close";
    const auto seen = events.Folded();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "stopped"), 0);

    peer.Resume();
    ASSERT_TRUE(events.WaitFor("stopped", 10s));
    EXPECT_EQ(events.Folded(), (std::vector<std::string>{"starting", "started", "stopping", "stopped"}));
}

TEST_F(StalledPeerTest, FramesItNeverGetsBeforeTheCloseGivesUpAreCountedAsDropped)
{
    if (!NeedFfmpeg())
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: no RTMP peer to publish to";
    ASSERT_NO_FATAL_FAILURE(PublishThenStall("lost.flv"));
    // Frames go on being composed and queue up behind the stalled socket.
    sdk::StreamStatistics stats{};
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]
        {
            castor->GetStatistics(&stats);
            return stats.framesComposed >= stats.framesSent + 5;
        },
        10s, 10ms));

    // The peer stays stalled past the close's grace: the queued frames and
    // those inside the encoder are lost, and the statistics say so.
    castor->Stop();
    ASSERT_TRUE(events.WaitFor("stopped", 15s));
    castor->GetStatistics(&stats);
    EXPECT_GE(stats.framesDropped, 5);
    EXPECT_EQ(stats.framesSent + stats.framesDropped, stats.framesComposed)
        << "sent " << stats.framesSent << ", dropped " << stats.framesDropped;
    peer.Resume();
}

TEST_F(EngineTest, NothingButStoppedFollowsStoppingWhateverTheRunIsDoing)
{
    TestPatternScene();
    // Nobody listens: every run connects, fails and schedules a reconnect,
    // which races with the stop at a different moment each round.
    Target(streamtest::FreeLoopbackPort(), "stream");
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round)
    {
        ASSERT_TRUE(castor->Start());
        std::this_thread::sleep_for(std::chrono::microseconds(800 * round));
        castor->Stop();
    }
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]
        {
            const auto seen = events.Folded();
            return std::count(seen.begin(), seen.end(), "stopped") == kRounds;
        },
        20s));
    const auto seen = events.Folded();
    for (size_t n = 0; n < seen.size(); ++n)
        if (seen[n] == "stopping")
        {
            ASSERT_LT(n + 1, seen.size());
            EXPECT_EQ(seen[n + 1], "stopped") << "event " << n + 1;
        }
}

TEST_F(EngineTest, SinksGetFramesAtTheirSizeOnlyWhileTheyAcceptThemAndNoneAfterDetaching)
{
    Video(640, 480, 400, 30);
    TestPatternScene();
    FrameSink preview(320, 180), witness(0, 0);
    castor->SetSourceFilter(camera, &witness);
    castor->SetPreviewFilter(&preview);
    ASSERT_TRUE(preview.WaitFrames(3, 10s));
    const auto shape = preview.Last();
    EXPECT_EQ(shape.row, 320u * 4);
    EXPECT_EQ(shape.height, 180);
    EXPECT_EQ(shape.alpha, 0xFF);
    ASSERT_TRUE(witness.WaitFrames(3, 10s));
    EXPECT_EQ(witness.Last().row, 640u * 4);  // the test pattern's own size

    // Refusing: asked, but given nothing.
    preview.m_accept = false;
    int frames = preview.Frames();
    const int asked = preview.m_asked;
    ASSERT_TRUE(witness.WaitFrames(witness.Frames() + 5, 10s));
    EXPECT_LE(preview.Frames(), frames + 1);  // one may have been in flight
    EXPECT_GT(preview.m_asked, asked);

    // Detached: never called again once SetPreviewFilter returned.
    preview.m_accept = true;
    castor->SetPreviewFilter(nullptr);
    frames = preview.Frames();
    const int askedNow = preview.m_asked;
    ASSERT_TRUE(witness.WaitFrames(witness.Frames() + 5, 10s));
    EXPECT_EQ(preview.Frames(), frames);
    EXPECT_EQ(preview.m_asked, askedNow);

    // Dropping the last reference to the camera stops it even while its sink
    // is attached: the engine lets the source go, and its frames end with it.
    std::weak_ptr<sdk::Source> dropped = camera;
    item.reset();
    camera.reset();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dropped.expired(); }, 5s));
    const int seen = witness.Frames();
    castor->SetPreviewFilter(&preview);  // the compositor keeps ticking
    ASSERT_TRUE(preview.WaitFrames(preview.Frames() + 5, 10s));
    castor->SetPreviewFilter(nullptr);
    EXPECT_EQ(witness.Frames(), seen);
}

TEST_F(EngineTest, DetachingTheHandlerFromInsideACallbackStopsFurtherCalls)
{
    class Detacher : public sdk::EventInterface
    {
    public:
        explicit Detacher(sdk::Castor& c) : castor(c) {}
        void OnStarting() override
        {
            ++calls;
            castor.SetEventHandler(nullptr);
        }
        void OnStarted() override { ++calls; }
        void OnStopping() override { ++calls; }
        void OnStopped() override { ++calls; }
        void OnReconnecting(int) override { ++calls; }
        void OnReconnected() override { ++calls; }
        sdk::Castor& castor;
        std::atomic<int> calls{0};
    } detacher(*castor);
    castor->SetEventHandler(&detacher);
    TestPatternScene();
    Target(streamtest::FreeLoopbackPort(), "stream");
    ASSERT_TRUE(castor->Start());
    castor->Stop();
    // Stop queued "stopping" and "stopped" after the detach: they go nowhere.
    castor.reset();  // delivers what is queued, then ends the event thread
    EXPECT_EQ(detacher.calls, 1);
}

// The broadcast page's preview, held as the page holds it (a shared pointer);
// its memory stays for the test, so a call after its owner let it go is
// counted instead of touching freed memory.
class PagePreview : public FrameSink
{
public:
    PagePreview() : FrameSink(160, 120) {}
    void InputFrame(const void* pixels, unsigned bytesPerRow, int height) override
    {
        Note();
        FrameSink::InputFrame(pixels, bytesPerRow, height);
    }
    bool CanAcceptFrame() override
    {
        Note();
        return FrameSink::CanAcceptFrame();
    }
    std::atomic<bool> released{false};
    std::atomic<int> callsAfterRelease{0};
    std::thread::id releasedOn;

private:
    void Note()
    {
        if (released)
            ++callsAfterRelease;
    }
};

TEST(StreamingDriverOnEngineTest, ClearingOrLosingThePreviewDetachesItAtOnce)
{
    struct Case
    {
        const char* name;
        bool cleared;  // the page clears it first, else it only lets it go
    };
    const Case cases[] = {{"cleared, then freed", true}, {"freed without a word", false}};

    ManagerNS::CStreamingManager manager(Engine());
    std::mutex mutex;
    std::vector<std::function<void()>> gui;  // this thread plays the GUI thread
    manager.SetGuiPoster(
        [&](std::function<void()> task)
        {
            std::lock_guard<std::mutex> lock(mutex);
            gui.push_back(std::move(task));
        });
    auto runGui = [&]
    {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.swap(gui);
        }
        for (auto& task : tasks)
            task();
    };
    ASSERT_TRUE(manager.Init());
    // Nobody listens: the engine keeps composing while it retries.
    manager.GetStreamingSetting().server = "rtmp://127.0.0.1:" + std::to_string(streamtest::FreeLoopbackPort()) + "/live/";
    manager.GetStreamingSetting().token = "stream";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PagePreview storage;
        std::shared_ptr<PagePreview> preview(&storage,
                                             [](PagePreview* p)
                                             {
                                                 p->releasedOn = std::this_thread::get_id();
                                                 p->released = true;
                                             });
        manager.SetFilterInterface(preview);
        ASSERT_TRUE(manager.StartStreaming());
        ASSERT_TRUE(storage.WaitFrames(2, 10s));
        FrameSink witness(0, 0);  // the settings dialog's view of the camera: proves ticks go on
        ASSERT_TRUE(manager.ChangeCamera(manager.GetStreamingSetting(), std::shared_ptr<FrameSink>(&witness, [](FrameSink*) {})));

        if (c.cleared)
        {
            manager.SetFilterInterface(nullptr);
            const int frames = storage.Frames();
            ASSERT_TRUE(witness.WaitFrames(witness.Frames() + 3, 10s));
            EXPECT_EQ(storage.Frames(), frames);
            preview.reset();
        }
        else
        {
            preview.reset();
            // The last reference comes back to the GUI thread to go there.
            EXPECT_FALSE(storage.released);
            ASSERT_TRUE(testsupport::WaitUntil(
                [&]
                {
                    runGui();
                    return storage.released.load();
                },
                5s));
        }
        EXPECT_EQ(storage.releasedOn, std::this_thread::get_id());
        ASSERT_TRUE(witness.WaitFrames(witness.Frames() + 5, 10s));
        EXPECT_EQ(storage.callsAfterRelease, 0);
        manager.StopStreaming(true);
    }
    manager.UnInit();
}

// The driver on the engine with the broadcast page's preview, publishing the
// stream "stream"; null when the engine did not come up.
std::shared_ptr<FrameSink> DriverReady(ManagerNS::CStreamingManager& manager, const ManagerNS::StreamingHooks& hooks)
{
    manager.SetHooks(hooks);
    if (!manager.Init())
        return nullptr;
    auto preview = std::make_shared<FrameSink>(160, 120);
    manager.SetFilterInterface(preview);
    manager.GetStreamingSetting().token = "stream";
    return preview;
}

// Where the driver's next go-live publishes.
void PublishTo(ManagerNS::CStreamingManager& manager, int port)
{
    manager.GetStreamingSetting().server = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/";
}

// Whether the peer's recording came to hold the stream's video before the
// limit: "connected" comes with the handshake, and the encoder's first picture
// may take seconds more on a loaded machine.
bool RecordingHoldsVideo(const std::string& file)
{
    return testsupport::WaitUntil([&] { return streamtest::Probe(file).find("codec_name=h264") != std::string::npos; },
                                  30s, 100ms);
}

TEST(StreamingDriverOnEngineTest, GoesLiveAndStopsThroughTheDriver)
{
    if (!streamtest::HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed: no RTMP peer to publish to";
    testsupport::TempDir dir{"corvane-driver"};
    int port = 0;
    streamtest::RtmpPeer peer;
    ASSERT_TRUE(peer.StartOnFreePort(port, dir / "live.flv"));
    {
        ManagerNS::CStreamingManager manager(Engine());
        std::mutex mutex;
        std::condition_variable changed;
        int connected = 0;
        ManagerNS::StreamingHooks hooks;
        hooks.onStreamConnected = [&]
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++connected;
            changed.notify_all();
        };
        auto preview = DriverReady(manager, hooks);
        ASSERT_TRUE(preview);
        PublishTo(manager, port);
        ASSERT_TRUE(manager.StartStreaming());
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return connected == 1; }));
        }
        EXPECT_TRUE(manager.IsBroadcasting());
        ASSERT_TRUE(preview->WaitFrames(2, 10s));
        EXPECT_EQ(preview->Last().row, 160u * 4);
        manager.StopStreaming(false);
        EXPECT_FALSE(manager.IsBroadcasting());
        manager.UnInit();
        manager.UnInit();
    }
    EXPECT_TRUE(peer.WaitFinished(15s));
}

// The settings dialog's view of the camera, holding the compositor inside its
// first call until `until` holds: no frame is composed meanwhile. It takes no
// frame.
class CompositorHold : public sdk::SourceFilterInterface
{
public:
    explicit CompositorHold(std::function<bool()> until) : m_until(std::move(until)) {}
    bool CanAcceptFrame() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != State::Waiting)
                return false;
            m_state = State::Holding;
        }
        m_changed.notify_all();
        // Bounded, so that a test that failed before releasing it still ends.
        const bool released = testsupport::WaitUntil(m_until, 30s);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = released ? State::Released : State::GaveUp;
        }
        m_changed.notify_all();
        return false;
    }
    void InputFrame(const void*, unsigned, int) override {}
    bool WaitHolding(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_state != State::Waiting; }) &&
               m_state == State::Holding;
    }
    bool Released()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state == State::Released;
    }

private:
    enum class State
    {
        Waiting,
        Holding,
        Released,
        GaveUp,
    };
    std::function<bool()> m_until;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Waiting;
};

// The peer stops reading, and what the engine's socket (in this process) can
// still take is filled with bytes the peer never reads: the engine's next
// write, a close's among them, can only wait on the peer.
void Choke(streamtest::RtmpPeer& peer, int port)
{
    peer.Pause();
    const int engineSocket = streamtest::SocketConnectedTo(port);
    ASSERT_GE(engineSocket, 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(engineSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const char filler[1024] = {};
    while (::send(engineSocket, filler, sizeof filler, MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
    {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
}

// The broadcaster stops, and goes live again while the last stream's close
// still waits on a stalled peer (the engine's Stop returns before it, and its
// "stopped" follows seconds later): the driver starts the engine again, the
// channel manager hears "connected" only once the new stream is up, and that
// stream is published.
TEST(StreamingDriverOnEngineTest, GoingLiveAgainWhileTheLastStreamStillClosesPublishes)
{
    if (!streamtest::HaveProgram("ffmpeg") || !streamtest::HaveProgram("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: no RTMP peer to publish to";
    // How long the engine's close waits on a peer that takes nothing more.
    constexpr auto kEngineCloseGrace = 2s;
    testsupport::TempDir dir{"corvane-golive"};
    programtest::LogCapture log;
    streamtest::RtmpPeer stalled, next;
    stalled.receiveBuffer = 4096;
    int stalledPort = 0, nextPort = 0;
    ASSERT_TRUE(stalled.StartOnFreePort(stalledPort, dir / "stalled.flv"));
    ASSERT_TRUE(next.StartOnFreePort(nextPort, dir / "next.flv"));
    // A stop that cuts a write short closes at once. The compositor is held
    // from before the first go-live until the engine has been told to stop, so
    // the first stream's publisher only ever waits for a frame: its stop comes
    // between frames, and its close then waits on the choked peer.
    CompositorHold hold([&] { return log.Text().find("streaming stopping") != std::string::npos; });
    {
        ManagerNS::CStreamingManager manager(Engine());
        std::mutex mutex;
        std::vector<bool> reports;  // per "connected": the engine had a connection to the new peer then
        ManagerNS::StreamingHooks hooks;
        hooks.onStreamConnected = [&]
        {
            const bool toNext = streamtest::SocketConnectedTo(nextPort) >= 0;
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(toNext);
        };
        auto reported = [&]
        {
            std::lock_guard<std::mutex> lock(mutex);
            return reports;
        };
        auto preview = DriverReady(manager, hooks);
        ASSERT_TRUE(preview);
        PublishTo(manager, stalledPort);
        ASSERT_TRUE(manager.ChangeCamera(manager.GetStreamingSetting(),
                                         std::shared_ptr<CompositorHold>(&hold, [](CompositorHold*) {})));
        ASSERT_TRUE(hold.WaitHolding(10s));
        ASSERT_TRUE(manager.StartStreaming());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return reported().size() == 1; }));
        ASSERT_NO_FATAL_FAILURE(Choke(stalled, stalledPort));

        PublishTo(manager, nextPort);
        const auto stoppedAt = std::chrono::steady_clock::now();
        manager.StopStreaming(false);
        ASSERT_TRUE(hold.Released()) << "the compositor was not held until the stop";
        const bool oldStillOpen = streamtest::SocketConnectedTo(stalledPort) >= 0;
        EXPECT_TRUE(manager.StartStreaming()) << "the go-live after the stop was refused";
        // The close waits its whole grace on the choked peer: a go-live back
        // within it came while the last stream still closed.
        const bool whileClosing = oldStillOpen && std::chrono::steady_clock::now() - stoppedAt < kEngineCloseGrace;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return reported().size() == 2; }));
        EXPECT_TRUE(reported()[1]) << "connected was reported without the new stream";
        EXPECT_TRUE(manager.IsBroadcasting());

        // The new stream reaches its peer, and a plain stop ends it there.
        ASSERT_TRUE(RecordingHoldsVideo(dir / "next.flv")) << "the new stream's video never reached its peer";
        manager.StopStreaming(false);
        EXPECT_TRUE(next.WaitFinished(15s));
        EXPECT_EQ(reported().size(), 2u);
        manager.UnInit();
        const std::string probe = streamtest::Probe(dir / "next.flv");
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        if (!whileClosing)
            GTEST_SKIP() << "the go-live came after the last stream had closed (the old connection "
                         << (oldStillOpen ? "was open, but the go-live took longer than the engine's close)"
                                          : "had closed at the stop)")
                         << ": the machine was too slow to go live while it closed";
    }
}

// The broadcaster's go-live ends while the engine still waits for the ingest's
// handshake (the ingest is stopped): the driver's plain stop ends that run, so
// the ingest, once it goes on, gets no publish and the driver no "connected";
// the next go-live publishes as a run of its own.
TEST(StreamingDriverOnEngineTest, APlainStopWhileTheHandshakeWaitsLeavesNothingToPublish)
{
    if (!streamtest::HaveProgram("ffmpeg") || !streamtest::HaveProgram("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: no RTMP peer to publish to";
    testsupport::TempDir dir{"corvane-heldgolive"};
    streamtest::RtmpPeer held, next;
    int heldPort = 0, nextPort = 0;
    ASSERT_TRUE(held.StartOnFreePort(heldPort, dir / "held.flv"));
    ASSERT_TRUE(next.StartOnFreePort(nextPort, dir / "next.flv"));
    {
        ManagerNS::CStreamingManager manager(Engine());
        std::atomic<int> connected{0};
        ManagerNS::StreamingHooks hooks;
        hooks.onStreamConnected = [&] { ++connected; };
        auto preview = DriverReady(manager, hooks);
        ASSERT_TRUE(preview);

        // The kernel takes the connection for the stopped peer; the handshake
        // then waits on it.
        held.Pause();
        PublishTo(manager, heldPort);
        ASSERT_TRUE(manager.StartStreaming());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return streamtest::SocketConnectedTo(heldPort) >= 0; }));
        EXPECT_TRUE(manager.HasEngineRun());
        manager.StopStreaming(false);
        EXPECT_FALSE(manager.HasEngineRun());
        held.Resume();
        // It finds the connection closed and ends without a stream.
        EXPECT_TRUE(held.WaitFinished(15s)) << "the ingest got the publish of a go-live that had ended";
        EXPECT_EQ(connected, 0);
        EXPECT_FALSE(manager.IsBroadcasting());

        PublishTo(manager, nextPort);
        ASSERT_TRUE(manager.StartStreaming()) << "the next go-live was refused";
        ASSERT_TRUE(testsupport::WaitUntil([&] { return connected == 1; }, 10s));
        EXPECT_TRUE(manager.IsBroadcasting());
        ASSERT_TRUE(RecordingHoldsVideo(dir / "next.flv")) << "the next go-live's video never reached its peer";
        manager.StopStreaming(false);
        EXPECT_TRUE(next.WaitFinished(15s));
        manager.UnInit();
    }
    EXPECT_EQ(streamtest::Probe(dir / "held.flv").find("codec_name=h264"), std::string::npos);
    const std::string probe = streamtest::Probe(dir / "next.flv");
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
}
}  // namespace
