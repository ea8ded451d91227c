/*
 * Shared setup for the engine's test programs. Engine loads the engine library once per program
 * through a function-local static. Recorder stores each event callback under a mutex and wakes
 * waiters, so tests can wait for an event that arrives on the engine's threads. EngineTest creates
 * and initialises a castor before each test, registers the recorder, and in TearDown unregisters
 * it before releasing the camera, the item and the castor. Its helpers set the video format, build
 * a test-pattern scene with a microphone, point the stream at an RTMP address, and poll the
 * sent-frame count.
 */
#pragma once
// What the engine's test programs share: the engine library under test, an
// event recorder, and a fixture with an initialised engine publishing the test
// pattern.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RtmpPeer.h"
#include "src/logic/streaming/StreamingManager.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace enginetest
{
namespace sdk = nsStreamSDK;
using namespace std::chrono_literals;

inline ManagerNS::CEngineLibrary& Engine()
{
    // A function-local static, so the library is loaded on first use and stays shared by every
    // test in the program.
    static ManagerNS::CEngineLibrary library(ENGINE_PATH);
    return library;
}

class Recorder : public sdk::EventInterface
{
public:
    void OnStarting() override { Add("starting"); }
    void OnStarted() override { Add("started"); }
    void OnStopping() override { Add("stopping"); }
    void OnStopped() override { Add("stopped"); }
    void OnReconnecting(int) override { Add("reconnecting"); }
    void OnReconnected() override { Add("reconnected"); }

    bool WaitFor(const std::string& event, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns true as soon as the event is in the list, whether it came before or during the
        // wait, and false when the limit passes first.
        return m_changed.wait_for(lock, limit,
                                  [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }
    // The events with repeated "reconnecting" folded into one.
    std::vector<std::string> Folded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& e : m_events)
            if (out.empty() || !(e == "reconnecting" && out.back() == e))
                out.push_back(e);
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

private:
    void Add(const char* event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(event);
        }
        // Notifying after the lock is released lets a woken WaitFor take the mutex at once.
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN);
        castor = Engine().CreateCastor();
        ASSERT_TRUE(castor);
        ASSERT_TRUE(castor->Init());
        castor->SetEventHandler(&events);
    }
    void TearDown() override
    {
        if (castor)
        {
            // The handler is cleared first so no callback reaches the recorder while the engine
            // objects are being released.
            castor->SetEventHandler(nullptr);
            camera.reset();
            item.reset();
            castor.reset();
        }
    }
    bool NeedFfmpeg()
    {
        return streamtest::HaveProgram("ffmpeg") && streamtest::HaveProgram("ffprobe");
    }
    std::shared_ptr<sdk::Data> Data() { return Engine().CreateData(); }
    void Video(int width, int height, int kbps, int fps)
    {
        auto data = Data();
        // Base and output sizes are set equal, so the canvas is not scaled for output.
        data->SetInt(sdk::kVideoBaseWidthKey, width, false);
        data->SetInt(sdk::kVideoBaseHeightKey, height, false);
        data->SetInt(sdk::kVideoOutputWidthKey, width, false);
        data->SetInt(sdk::kVideoOutputHeightKey, height, false);
        data->SetInt(sdk::kVideoBitrateKey, kbps, false);
        data->SetInt(sdk::kVideoFrameRateKey, fps, false);
        ASSERT_TRUE(castor->ApplyGlobalSetting(data));
    }
    void TestPatternScene()
    {
        auto data = Data();
        data->SetString(sdk::kDeviceKey, "merrow:testpattern", false);
        camera = castor->CreateSource(sdk::SourceCamera, data);
        ASSERT_TRUE(camera);
        int w = 0, h = 0;
        castor->GetCanvasSize(&w, &h);
        // The last two fields are the scale mode and the visible flag. The item covers the whole
        // canvas.
        const sdk::SceneRect rect{0, 0, w, h, 2, 1};
        item = castor->AddSceneItem(0, camera, &rect);
        ASSERT_TRUE(item);
        auto audio = Data();
        // The "default" device is marked as a default value, unlike the camera's device.
        audio->SetString(sdk::kDeviceKey, "default", true);
        mic = castor->CreateSource(sdk::SourceMicrophone, audio);
        ASSERT_TRUE(mic);
    }
    void Target(int port, const std::string& token)
    {
        // The address ends in the "live" application, and the token is passed separately, which
        // matches the peer's default rtmp path app/stream.
        Address("rtmp://127.0.0.1:" + std::to_string(port) + "/live/", token);
    }
    void Address(const std::string& server, const std::string& token)
    {
        auto data = Data();
        data->SetString(sdk::kStreamServerKey, server.c_str(), false);
        data->SetString(sdk::kStreamTokenKey, token.c_str(), false);
        castor->SetStreamConfig(data);
    }
    int64_t SentFrames()
    {
        // Zero-initialised, so a castor that fills in nothing reports 0 frames.
        sdk::StreamStatistics stats{};
        castor->GetStatistics(&stats);
        return stats.framesSent;
    }
    bool WaitSent(int64_t count, std::chrono::milliseconds limit)
    {
        // Polls every 20 ms until at least count frames have been sent or the limit passes.
        return testsupport::WaitUntil([&] { return SentFrames() >= count; }, limit, 20ms);
    }

    Recorder events;
    std::shared_ptr<sdk::Castor> castor;
    std::shared_ptr<sdk::Source> camera, mic;
    std::shared_ptr<sdk::SceneItem> item;
    testsupport::TempDir dir{"corvane-engine"};
};
}  // namespace enginetest
