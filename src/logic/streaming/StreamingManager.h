#pragma once
// The driver of the streaming engine: loads it, turns the current streaming
// setting into the engine's sources, scene item and settings, starts and stops
// publishing, fetches the publishing address from the service and turns the
// engine's callbacks into calls of the channel manager.
//
// Every operation runs on the GUI thread; the engine's callbacks run on the
// engine's event thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/merrow/StreamSDK.h"
#include "src/logic/streaming/EngineLibrary.h"
#include "src/logic/streaming/PreviewRelay.h"
#include "src/logic/streaming/StreamEvent.h"
#include "src/logic/streaming/StreamRunState.h"
#include "src/logic/streaming/StreamUrlThrottle.h"
#include "src/logic/streaming/StreamingSetting.h"

namespace ManagerNS
{
class CEndpointSet;

// How the manager reaches the rest of the program; the channel manager and the
// own-user session fill these in before Init.
struct StreamingHooks
{
    std::function<void()> onStreamConnected;  // engine thread: started or reconnected
    std::function<void(int)> onStreamDC;      // GUI thread: reconnecting, with the count
    std::function<std::string()> sessionKey;  // the signed-in session key
};

class CStreamingManager
{
public:
    enum SourceKind
    {
        KindCamera = 0,
        KindMicrophone = 2,
        KindSpeaker = 3,
    };
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    // One blocking GET; true with the body when the server answered 200.
    using Fetch = std::function<bool(const std::string& url, std::string& reply)>;
    using GuiPoster = std::function<void(std::function<void()>)>;
    // The preview widget (HoskUI::FilterInterface) is held through its frame-sink
    // base: a shared pointer to the widget converts to this at the caller.
    using FilterPtr = std::shared_ptr<nsStreamSDK::SourceFilterInterface>;

    // The program's driver, on the program's engine library, clock, HTTP client
    // and GUI queue.
    static CStreamingManager& Instance();

    explicit CStreamingManager(CEngineLibrary& library);
    ~CStreamingManager();
    CStreamingManager(const CStreamingManager&) = delete;
    CStreamingManager& operator=(const CStreamingManager&) = delete;

    // Wiring, before Init.
    void SetHooks(StreamingHooks hooks);
    void SetClock(Clock clock);
    void SetFetch(Fetch fetch);
    void SetGuiPoster(GuiPoster poster);
    void SetEndpoints(const CEndpointSet* endpoints);  // null: the program's table

    bool Init();
    void UnInit();
    bool GetStreamingUrl(std::string& server, std::string& key);
    bool StartStreaming();
    void StopStreaming(bool force);
    void UpdateStreamAddress();
    std::shared_ptr<nsStreamSDK::CameraList> GetCameraList();
    StreamingSetting& GetStreamingSetting() { return m_setting; }
    void SetStreamingSetting(const StreamingSetting& setting) { m_setting = setting; }
    std::vector<VideoQualityPreset>& GetResolutionList() { return m_presets; }
    void GetResolution(int* width, int* height);
    double GetAspectRatio();
    // Stored weakly; clearing or replacing it also takes the previous preview
    // from the engine before returning.
    void SetFilterInterface(const FilterPtr& filter);
    bool ChangeCamera(const StreamingSetting& setting, const FilterPtr& filter);
    bool RemoveCameraSource();
    // Takes every camera's frame sink away and leaves the sources running.
    void DetachCameraSink();
    // The broadcast page's volume (0 mutes): applied now when the source
    // exists, and to the source of every later go-live in place of the
    // setting's volume, so what the page shows is what is captured.
    void SetSpeakerVolume(double percent);
    void SetMicVolume(double percent);
    bool UpdateSettingAudio(const StreamingSetting& setting);
    bool UpdateSettingCamera(const StreamingSetting& setting);

    // The engine reported the current run live and nobody stopped it since.
    bool IsBroadcasting() const;
    int ReconnectCount() const;
    // The engine has a run this driver started and has not stopped, connected
    // or still connecting.
    bool HasEngineRun() const;
    std::string GetEncoderName();

    // 20 x log10(percent / 100), negative infinity at 0.
    static double PercentToDecibels(double percent);
    // The stream-address reply: false (setting unchanged) when it is no JSON or
    // its "url" has no "/".
    bool ParseStreamUrlReply(const std::string& reply, std::string& server, std::string& key);

private:
    bool __UpdateGlobalSetting(const StreamingSetting& setting);
    std::shared_ptr<nsStreamSDK::Source> __CreateOrUpdateSource(int kind, int type,
                                                               std::shared_ptr<nsStreamSDK::Data> data);
    std::shared_ptr<nsStreamSDK::SceneItem> __AddOrUpdateSceneItem(int scene, int kind,
                                                                   const nsStreamSDK::SceneRect& rect);
    void __SetSourceVolume(const std::shared_ptr<nsStreamSDK::Source>& source, double percent);
    bool __UpdateConfig();
    void __SetupCallbackEvent();
    std::shared_ptr<nsStreamSDK::Data> __NewData();
    std::shared_ptr<nsStreamSDK::Data> __AudioData();
    std::shared_ptr<nsStreamSDK::Data> __CameraData();
    std::shared_ptr<nsStreamSDK::Data> __StreamData();
    std::shared_ptr<nsStreamSDK::Source> __Source(int kind) const;
    void __OnConnected(const char* what);
    void __DetachPreview();

    CEngineLibrary& m_library;
    CPreviewRelay m_preview;  // declared before the engine: it outlives the engine's use
    bool m_previewAttached = false;  // the engine has m_preview as its preview
    std::shared_ptr<nsStreamSDK::Castor> m_castor;
    nsStreamSDK::Event m_event;
    std::shared_ptr<nsStreamSDK::CameraList> m_cameras;
    std::weak_ptr<nsStreamSDK::SourceFilterInterface> m_filter;
    std::map<int, std::shared_ptr<nsStreamSDK::Source>> m_sources;
    std::map<int, std::shared_ptr<nsStreamSDK::SceneItem>> m_sceneItems;  // scene 0
    // Written by the GUI thread's starts and stops and by the engine's events:
    // one lock, so that an event cannot set what a stop has just cleared.
    mutable std::mutex m_runMutex;
    CStreamRunState m_run;
    StreamingSetting m_setting;
    std::vector<VideoQualityPreset> m_presets;
    std::shared_ptr<nsStreamSDK::Data> m_audioData;
    // The page's volumes in percent; negative until the page sets one.
    double m_micPercent = -1.0;
    double m_speakerPercent = -1.0;

    StreamingHooks m_hooks;
    Clock m_clock;
    Fetch m_fetch;
    GuiPoster m_post;
    const CEndpointSet* m_endpoints = nullptr;
    CStreamUrlThrottle m_throttle;
    bool m_handlerSet = false;
};
}  // namespace ManagerNS
