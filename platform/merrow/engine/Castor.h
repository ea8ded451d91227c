/*
 * Declares the engine behind the SDK's Castor interface. The public overrides run on the caller's
 * thread and take m_mutex for settings and the lists of sources and items. The compositor thread
 * reads these under the same mutex on each tick, and sleeps on m_wakeup with m_wakeMutex, which
 * Wake and m_quit control. Sources and items are listed weakly, so their lifetime is the caller's.
 */
#pragma once
// The engine object: sources, one scene, the compositor thread, the sinks, the
// publisher and the event thread.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/merrow/StreamSDK.h"
#include "platform/merrow/engine/AudioCapture.h"
#include "platform/merrow/engine/CameraDevice.h"
#include "platform/merrow/engine/EventThread.h"
#include "platform/merrow/engine/Frame.h"
#include "platform/merrow/engine/RtmpPublisher.h"

namespace merrow
{
class CameraSource;
class AudioSource;
class Item;

class CastorEngine : public nsStreamSDK::Castor
{
public:
    CastorEngine();
    ~CastorEngine() override;

    bool Init() override;
    std::shared_ptr<nsStreamSDK::CameraList> GetCameraList() override;
    void GetCanvasSize(int* width, int* height) override;
    bool ApplyGlobalSetting(std::shared_ptr<nsStreamSDK::Data> data) override;
    std::shared_ptr<nsStreamSDK::Source> CreateSource(int type, std::shared_ptr<nsStreamSDK::Data> data) override;
    void UpdateSource(std::shared_ptr<nsStreamSDK::Source> source, std::shared_ptr<nsStreamSDK::Data> data) override;
    void SetSourceVolume(std::shared_ptr<nsStreamSDK::Source> source, float volume) override;
    void SetSourceFilter(std::shared_ptr<nsStreamSDK::Source> source,
                         nsStreamSDK::SourceFilterInterface* filter) override;
    std::shared_ptr<nsStreamSDK::SceneItem> AddSceneItem(int scene, std::shared_ptr<nsStreamSDK::Source> source,
                                                         const nsStreamSDK::SceneRect* rect) override;
    void UpdateSceneItem(std::shared_ptr<nsStreamSDK::SceneItem> item, const nsStreamSDK::SceneRect* rect) override;
    void SetSceneItemFactor(std::shared_ptr<nsStreamSDK::SceneItem> item, float factor) override;
    void SetEventHandler(nsStreamSDK::EventInterface* handler) override;
    void SetStreamConfig(std::shared_ptr<nsStreamSDK::Data> data) override;
    bool Start() override;
    void Stop() override;
    int GetEncoderType() override;
    void SetSourceVolumeDb(std::shared_ptr<nsStreamSDK::Source> source, double decibels) override;
    void SetPreviewFilter(nsStreamSDK::SourceFilterInterface* filter) override;
    void GetStatistics(nsStreamSDK::StreamStatistics* stats) override;

private:
    // Starts with a 640x480 canvas; output.width and output.height count only while
    // m_outputSizeSet is true.
    struct VideoSettings
    {
        int canvasWidth = 640;
        int canvasHeight = 480;
        OutputSettings output;
    };
    void Compose();
    bool Needed();
    void Wake();
    void MixAudio(float* mix, int frames);
    std::vector<std::shared_ptr<AudioSource>> LiveAudio();

    EventThread m_events;  // first built, last gone: the publisher posts to it
    std::mutex m_mutex;    // settings, lists of sources and items
    VideoSettings m_video;
    // False means Start takes the output size from the canvas, rounded down to even.
    bool m_outputSizeSet = false;
    std::vector<std::weak_ptr<CameraSource>> m_cameras;
    std::vector<std::weak_ptr<AudioSource>> m_audio;
    std::vector<std::weak_ptr<Item>> m_items;

    SinkSlot m_preview;
    std::atomic<bool> m_previewSet{false};
    std::atomic<int> m_sourceSinks{0};

    std::mutex m_wakeMutex;
    std::condition_variable m_wakeup;
    // Read and written only with m_wakeMutex held.
    bool m_quit = false;
    std::atomic<int64_t> m_composed{0};
    // Held by pointer so the destructor can destroy it after joining the compositor and before
    // m_events goes.
    std::unique_ptr<RtmpPublisher> m_publisher;
    std::thread m_compositor;
};
}  // namespace merrow
