/*
 * Drives the streaming engine for the broadcast page. Init creates the engine object, applies the
 * preset video setting, picks the first camera and installs the event handler; StartStreaming
 * applies audio, camera and preview, records the run and starts, and StopStreaming records the
 * stop, detaches the preview and stops. Engine events reach m_run only under m_runMutex through
 * CStreamRunState, and reconnect hooks are posted to the GUI thread through m_post.
 * GetStreamingUrl fetches the ingest address, limited by the throttle, and ParseStreamUrlReply
 * stores server, token and key in m_setting. UnInit releases everything made through the engine,
 * items before sources and the engine last.
 */
#include "src/logic/streaming/StreamingManager.h"

#include <rapidjson/document.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>

#include "boundedjson/BoundedJson.h"
#include "brannic/http/HttpClient.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/network/AppTaskManager.h"

namespace ManagerNS
{
namespace
{
// Indexed by StreamingSetting::resolution: both are 640 by 480 and differ only in the value
// written under the bitrate key, 400 against 200.
const VideoQualityPreset kPresets[] = {
    {640, 480, 400, "Normal"},
    {640, 480, 200, "Smooth"},
};

// A steady clock, so a change of the wall clock cannot move or stall the throttle's 30-second
// window; SetClock can replace it.
int64_t MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Only for log lines; an encoder type outside the four named ones prints "Unknown".
const char* EncoderName(int type)
{
    switch (type)
    {
    case nsStreamSDK::EncoderX264:
        return "X264";
    case nsStreamSDK::EncoderIntelQsv:
        return "Intel QSV";
    case nsStreamSDK::EncoderAmdVce:
        return "AMD VCE";
    case nsStreamSDK::EncoderNvidiaNvenc:
        return "Nvidia NVENC";
    default:
        return "Unknown";
    }
}
}  // namespace

// Built on the first call with the program's engine library; Init must still run first, since
// every engine call checks m_castor.
CStreamingManager& CStreamingManager::Instance()
{
    static CStreamingManager manager(AppEngineLibrary());
    return manager;
}

CStreamingManager::CStreamingManager(CEngineLibrary& library)
    : m_library(library),
      m_preview([this](std::function<void()> task)
                {
                    // The relay posts through m_post as it is at that moment, so a poster set
                    // later by SetGuiPoster also carries the relay's releases; with no poster the
                    // task is not run.
                    if (m_post)
                        m_post(std::move(task));
                }),
      m_clock(&MonotonicMs),
      m_post([](std::function<void()> task) { AppTaskManager().UICall(task); })
{
    // A peer that closes the RTMP or HTTP connection must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
}

// The handler is cleared only when Init installed it and UnInit has not cleared it yet; the
// preview filter whenever the engine object still exists.
CStreamingManager::~CStreamingManager()
{
    // The engine must not call into this object once it is gone.
    if (m_castor && m_handlerSet)
        m_castor->SetEventHandler(nullptr);
    if (m_castor)
        m_castor->SetPreviewFilter(nullptr);
}

void CStreamingManager::SetHooks(StreamingHooks hooks)
{
    m_hooks = std::move(hooks);
}

void CStreamingManager::SetClock(Clock clock)
{
    // Milliseconds, read only by GetStreamingUrl for the throttle.
    m_clock = std::move(clock);
}

void CStreamingManager::SetFetch(Fetch fetch)
{
    // Replaces the HTTP client in GetStreamingUrl: it receives the full address, fills the reply
    // and answers true when fetched.
    m_fetch = std::move(fetch);
}

void CStreamingManager::SetGuiPoster(GuiPoster poster)
{
    m_post = std::move(poster);
}

void CStreamingManager::SetEndpoints(const CEndpointSet* endpoints)
{
    // Not owned; null makes GetStreamingUrl use AppEndpoints().
    m_endpoints = endpoints;
}

std::shared_ptr<nsStreamSDK::Data> CStreamingManager::__NewData()
{
    // Null when the library or its data factory is missing; every caller checks.
    return m_library.CreateData();
}

bool CStreamingManager::Init()
{
    // The presets go in first: __UpdateGlobalSetting below falls back to m_presets.front() and
    // would otherwise read an empty table.
    m_presets.assign(std::begin(kPresets), std::end(kPresets));
    m_castor = m_library.CreateCastor();
    if (!m_castor)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Streaming SDK not available");
        return false;
    }
    if (!m_castor->Init())
        return false;
    LOG_WRITE(LOG_LEVEL_INFO, "Streaming SDK init done");
    __UpdateGlobalSetting(m_setting);
    GetCameraList();
    // With no camera the id stays empty, and UpdateSettingCamera lists the cameras again before a
    // start.
    m_setting.camera = m_cameras && !m_cameras->empty() ? m_cameras->front().id : std::string();
    // The handler goes in last, once the settings and camera list are in place.
    __SetupCallbackEvent();
    return true;
}

void CStreamingManager::__SetupCallbackEvent()
{
    // Handlers that touch the run state take m_runMutex for one call of m_run and release it
    // before logging or calling hooks; starting and stopping only notify and log.
    m_event.onStarting = []
    {
        N::StreamingStartNotifyManager().Notify();
        LOG_WRITE(LOG_LEVEL_INFO, "streaming starting");
    };
    m_event.onStarted = [this] { __OnConnected("streaming started with %s"); };
    m_event.onStopping = [] { LOG_WRITE(LOG_LEVEL_INFO, "streaming stopping"); };
    m_event.onStopped = [this]
    {
        {
            std::lock_guard<std::mutex> lock(m_runMutex);
            m_run.Stopped();
        }
        LOG_WRITE(LOG_LEVEL_INFO, "streaming stopped");
    };
    m_event.onReconnecting = [this](int seconds)
    {
        int count;
        {
            std::lock_guard<std::mutex> lock(m_runMutex);
            // The run's reconnect number since it last connected: the first "reconnecting" after
            // "started" gives 1, the next 2, and "reconnected" resets it; 0 marks an event of a
            // stopped run.
            count = m_run.Reconnecting();
        }
        LOG_WRITE(LOG_LEVEL_INFO, "streaming reconnecting in %d", seconds);
        if (count == 0)
            return;  // queued before the stop: no reconnect of the session that follows
        // Copied so the posted task keeps its own hook even if SetHooks replaces m_hooks before
        // the GUI thread runs it.
        auto onStreamDC = m_hooks.onStreamDC;
        if (m_post && onStreamDC)
            m_post([onStreamDC, count] { onStreamDC(count); });
    };
    m_event.onReconnected = [this] { __OnConnected("streaming reconnected with %s"); };
    m_castor->SetEventHandler(&m_event);
    m_handlerSet = true;
}

// `what` is a format with one %s, filled with the encoder name; only a connect that
// CStreamRunState accepts reaches the hook.
void CStreamingManager::__OnConnected(const char* what)
{
    bool live;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        live = m_run.Connected();
    }
    if (!live)
    {
        // Delivered after the broadcaster stopped that run: nothing is live.
        LOG_WRITE(LOG_LEVEL_INFO, "a stopped stream connected; ignored");
        return;
    }
    LOG_WRITE(LOG_LEVEL_INFO, what, GetEncoderName().c_str());
    // Called right here, on the thread that delivered the event, unlike onStreamDC, which is
    // posted.
    if (m_hooks.onStreamConnected)
        m_hooks.onStreamConnected();
}

bool CStreamingManager::IsBroadcasting() const
{
    // These read the run state under the lock the engine's events take, so each sees a whole
    // event's update.
    std::lock_guard<std::mutex> lock(m_runMutex);
    return m_run.Live();
}

int CStreamingManager::ReconnectCount() const
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    return m_run.ReconnectCount();
}

bool CStreamingManager::HasEngineRun() const
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    return m_run.HasRun();
}

std::string CStreamingManager::GetEncoderName()
{
    return m_castor ? EncoderName(m_castor->GetEncoderType()) : "Unknown";
}

void CStreamingManager::UnInit()
{
    if (!m_castor)
        return;
    // Order matters: the handler goes first so the Stop below feeds nothing into m_run, and the
    // preview is detached before Stop; m_handlerSet false keeps the destructor from clearing the
    // handler again.
    m_castor->SetEventHandler(nullptr);
    m_handlerSet = false;
    __DetachPreview();
    m_castor->Stop();
    {
        // No event reaches this driver any more: a later Init starts afresh.
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_run.Reset();
    }
    // Everything made through the engine goes now, while the engine and its
    // library's own data still exist; left to the exit, these would be
    // destroyed in any order with them. Scene items refer to their sources, so
    // they go first; the engine object itself goes last.
    m_sceneItems.clear();
    m_sources.clear();
    m_audioData.reset();
    m_cameras.reset();
    m_castor.reset();
    LOG_WRITE(LOG_LEVEL_INFO, "stream manager uninit");
}

std::shared_ptr<nsStreamSDK::CameraList> CStreamingManager::GetCameraList()
{
    if (!m_castor)
        return nullptr;
    // Replaces the cached list on each call; a null or empty list is logged and returned as is.
    m_cameras = m_castor->GetCameraList();
    if (!m_cameras || m_cameras->empty())
        LOG_WRITE(LOG_LEVEL_ERROR, "No Camera found");
    return m_cameras;
}

bool CStreamingManager::__UpdateGlobalSetting(const StreamingSetting& setting)
{
    // The index is the settings dialog's choice among the presets; an index out of
    // range would read past the table, so it falls back to the first preset.
    const VideoQualityPreset& preset =
        setting.resolution >= 0 && static_cast<size_t>(setting.resolution) < m_presets.size()
            ? m_presets[setting.resolution]
            : m_presets.front();
    // Example: resolution 1 takes the second preset, 640 by 480 with 200; resolution 7 or -1 takes
    // the first. The zero entries and the frame rate of 30 are written with the third argument
    // true before the preset values with false.
    auto data = __NewData();
    if (!data)
        return false;
    data->SetInt(nsStreamSDK::kVideoBaseWidthKey, 0, true);
    data->SetInt(nsStreamSDK::kVideoBaseHeightKey, 0, true);
    data->SetInt(nsStreamSDK::kVideoOutputWidthKey, 0, true);
    data->SetInt(nsStreamSDK::kVideoOutputHeightKey, 0, true);
    data->SetInt(nsStreamSDK::kVideoBitrateKey, 0, true);
    data->SetInt(nsStreamSDK::kVideoFrameRateKey, 30, true);
    data->SetInt(nsStreamSDK::kVideoBaseWidthKey, preset.width, false);
    data->SetInt(nsStreamSDK::kVideoBaseHeightKey, preset.height, false);
    data->SetInt(nsStreamSDK::kVideoBitrateKey, preset.qualityValue, false);
    data->SetInt(nsStreamSDK::kVideoOutputWidthKey, preset.width, false);
    data->SetInt(nsStreamSDK::kVideoOutputHeightKey, preset.height, false);
    LOG_WRITE(LOG_LEVEL_DEBUG, "video global setting w=%d, h=%d", preset.width, preset.height);
    // The engine's answer is the result: Init ignores it, __UpdateConfig stops on false.
    return m_castor->ApplyGlobalSetting(data);
}

std::shared_ptr<nsStreamSDK::Data> CStreamingManager::__AudioData()
{
    // Made once and shared by microphone and speaker, so both use the "default" device; kept until
    // UnInit.
    if (!m_audioData)
    {
        m_audioData = __NewData();
        if (m_audioData)
            m_audioData->SetString(nsStreamSDK::kDeviceKey, "default", true);
    }
    return m_audioData;
}

std::shared_ptr<nsStreamSDK::Data> CStreamingManager::__CameraData()
{
    // A new set on each call; the device is left empty for the caller to fill with the camera id.
    auto data = __NewData();
    if (data)
    {
        data->SetString(nsStreamSDK::kDeviceKey, "", true);
        data->SetInt(nsStreamSDK::kVideoBaseWidthKey, 0, true);
        data->SetInt(nsStreamSDK::kVideoBaseHeightKey, 0, true);
    }
    return data;
}

std::shared_ptr<nsStreamSDK::Data> CStreamingManager::__StreamData()
{
    auto data = __NewData();
    if (data)
    {
        // Server and token as the last ParseStreamUrlReply stored them; empty before any reply.
        data->SetString(nsStreamSDK::kStreamServerKey, m_setting.server.c_str(), false);
        data->SetString(nsStreamSDK::kStreamTokenKey, m_setting.token.c_str(), false);
    }
    return data;
}

std::shared_ptr<nsStreamSDK::Source> CStreamingManager::__Source(int kind) const
{
    auto found = m_sources.find(kind);
    return found == m_sources.end() ? nullptr : found->second;
}

std::shared_ptr<nsStreamSDK::Source> CStreamingManager::__CreateOrUpdateSource(int kind, int type,
                                                                               std::shared_ptr<nsStreamSDK::Data> data)
{
    // An existing source of the kind is updated in place and returned; a new one is stored only
    // when the engine makes it, so a failed create leaves no entry and the next call tries again.
    if (auto source = __Source(kind))
    {
        m_castor->UpdateSource(source, data);
        return source;
    }
    auto source = m_castor->CreateSource(type, data);
    if (source)
        m_sources[kind] = source;
    return source;
}

std::shared_ptr<nsStreamSDK::SceneItem> CStreamingManager::__AddOrUpdateSceneItem(int scene, int kind,
                                                                                  const nsStreamSDK::SceneRect& rect)
{
    // An existing item only gets the new rectangle; a new one needs the source of its kind, and
    // without it nothing is added and null comes back.
    auto found = m_sceneItems.find(kind);
    if (found != m_sceneItems.end() && found->second)
    {
        m_castor->UpdateSceneItem(found->second, &rect);
        return found->second;
    }
    auto source = __Source(kind);
    if (!source)
        return nullptr;
    auto item = m_castor->AddSceneItem(scene, source, &rect);
    if (item)
        m_sceneItems[kind] = item;
    return item;
}

double CStreamingManager::PercentToDecibels(double percent)
{
    // Percent of full scale to decibels through a float: 100 gives 0 dB, 50 about -6.02, 10 gives
    // -20, 200 about +6.02, and 0 gives minus infinity.
    const float v = static_cast<float>(percent / 100.0);
    if (v == 0.0f)
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(static_cast<double>(v));
}

void CStreamingManager::__SetSourceVolume(const std::shared_ptr<nsStreamSDK::Source>& source, double percent)
{
    // The linear level is held at 1.0, so the decibel value alone sets the loudness.
    m_castor->SetSourceVolume(source, 1.0f);
    m_castor->SetSourceVolumeDb(source, PercentToDecibels(percent));
}

void CStreamingManager::SetSpeakerVolume(double percent)
{
    // Kept even with no source yet: any value from 0 up wins over the setting's volume in
    // UpdateSettingAudio; applied now only to an existing source.
    m_speakerPercent = percent;
    if (auto source = __Source(KindSpeaker); source && m_castor)
        __SetSourceVolume(source, percent);
}

void CStreamingManager::SetMicVolume(double percent)
{
    m_micPercent = percent;
    if (auto source = __Source(KindMicrophone); source && m_castor)
        __SetSourceVolume(source, percent);
}

// Always true. Example: micEnabled 0 and speakerEnabled 1 with the page's speaker at 30: the
// microphone source is dropped, and the speaker source is made or updated on the shared audio data
// at about -10.46 dB.
bool CStreamingManager::UpdateSettingAudio(const StreamingSetting& setting)
{
    struct Line
    {
        int kind;
        int type;
        int enabled;
        double volume;
    };
    // A volume the page set (a mute among them) wins over the setting's.
    const Line lines[] = {
        {KindMicrophone, nsStreamSDK::SourceMicrophone, setting.micEnabled,
         m_micPercent >= 0 ? m_micPercent : setting.micVolume},
        {KindSpeaker, nsStreamSDK::SourceSpeaker, setting.speakerEnabled,
         m_speakerPercent >= 0 ? m_speakerPercent : setting.speakerVolume}};
    for (const Line& line : lines)
    {
        if (!line.enabled)
        {
            // The engine stops the source when its last reference goes.
            m_sources.erase(line.kind);
            continue;
        }
        if (auto source = __CreateOrUpdateSource(line.kind, line.type, __AudioData()))
            __SetSourceVolume(source, line.volume);
    }
    return true;
}

bool CStreamingManager::UpdateSettingCamera(const StreamingSetting& setting)
{
    // m_filter only observes the preview widget: once its owner lets it go nothing changes and the
    // answer is false.
    auto filter = m_filter.lock();
    if (!filter)
        return false;
    int w = 0, h = 0;
    m_castor->GetCanvasSize(&w, &h);
    auto data = __CameraData();
    if (!data)
        return false;
    std::string camera = setting.camera;
    // An empty choice takes the first listed camera and stores it in m_setting, so later starts
    // reuse it.
    if (camera.empty())
    {
        GetCameraList();
        if (!m_cameras || m_cameras->empty())
        {
            LOG_WRITE(LOG_LEVEL_ERROR, "No available camera");
            return false;
        }
        m_setting.camera = camera = m_cameras->front().id;
    }
    data->SetString(nsStreamSDK::kDeviceKey, camera.c_str(), false);
    if (!__CreateOrUpdateSource(KindCamera, nsStreamSDK::SourceCamera, data))
        return false;
    // A rectangle from the origin over the whole canvas size read above.
    const nsStreamSDK::SceneRect rect{0, 0, w, h, 2, 1};
    if (auto item = __AddOrUpdateSceneItem(0, KindCamera, rect))
        m_castor->SetSceneItemFactor(item, 1.0f);
    // The relay gets its target before the engine gets the relay, so the first preview frame
    // already has a widget.
    m_preview.SetTarget(filter);
    m_castor->SetPreviewFilter(&m_preview);
    m_previewAttached = true;
    return true;
}

// Global video, then audio, then camera, stopping at the first failure; the camera step fails when
// no preview widget is held.
bool CStreamingManager::__UpdateConfig()
{
    if (!__UpdateGlobalSetting(m_setting))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "__UpdateGlobalSetting error!");
        return false;
    }
    if (!UpdateSettingAudio(m_setting))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "UpdateSettingAudio error!");
        return false;
    }
    if (!UpdateSettingCamera(m_setting))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "UpdateSettingCamera error!");
        return false;
    }
    return true;
}

bool CStreamingManager::StartStreaming()
{
    // True means only that the engine accepted the start; "started" arrives later through the
    // handler.
    if (!m_castor)
        return false;
    if (IsBroadcasting())
    {
        // The engine reported the current run live and nobody stopped it
        // since: "connected" is true, and is told again.
        LOG_WRITE(LOG_LEVEL_WARNING, "it is broadcasting now");
        if (m_hooks.onStreamConnected)
            m_hooks.onStreamConnected();
        return false;
    }
    if (!__UpdateConfig())
        return false;
    // Server and token from the last parsed stream address.
    m_castor->SetStreamConfig(__StreamData());
    bool hadRun;
    {
        // Recorded before the engine is asked: its events may come before its
        // Start returns, the run's own end among them. Not held across Start,
        // whose events take this lock on the engine's thread.
        std::lock_guard<std::mutex> lock(m_runMutex);
        hadRun = m_run.Starting();
    }
    if (m_castor->Start())
        return true;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        // Refused: the run flag goes back to its earlier value, so a run recorded before stays
        // recorded.
        m_run.Refused(hadRun);
    }
    LOG_WRITE(LOG_LEVEL_ERROR, "Fail to start streaming");
    return false;
}

// With force the engine is stopped even when no run is recorded.
void CStreamingManager::StopStreaming(bool force)
{
    if (!m_castor)
        return;
    bool run;
    {
        // Counted before the engine is asked, so its "stopped" cannot come
        // first. The engine's Stop returns at once, its "stopped" only once
        // the run's connection is closed (seconds on a stuck peer): the
        // broadcast ends here for the driver, so that a go-live meanwhile
        // starts the engine again.
        std::lock_guard<std::mutex> lock(m_runMutex);
        run = m_run.Stop();
    }
    // A run still making its first connection goes too: left alone, it would
    // publish the camera once the ingest answers, after the go-live ended.
    // A plain stop with no run has nothing to do, and is no fault: every end of
    // the own session stops, whether or not the engine was started yet.
    if (!run && !force)
    {
        LOG_WRITE(LOG_LEVEL_INFO, "Try to stop streaming while it's not started");
        return;
    }
    // The preview goes before the engine's Stop; the camera source and its item go after it.
    __DetachPreview();
    m_castor->Stop();
    RemoveCameraSource();
    LOG_WRITE(LOG_LEVEL_INFO, "stopped streaming ");
}

void CStreamingManager::SetFilterInterface(const FilterPtr& filter)
{
    // While the preview is not attached the widget is only kept for the next UpdateSettingCamera;
    // while attached, a new widget becomes the relay's target and null detaches the preview.
    m_filter = filter;
    // The engine may be feeding the previous preview, whose owner is about to
    // let it go: it is not called again once this returns.
    if (m_previewAttached)
    {
        if (filter)
            m_preview.SetTarget(filter);
        else
            __DetachPreview();
    }
}

void CStreamingManager::__DetachPreview()
{
    // The engine loses the relay first; then the relay lets go of the widget, waiting for any call
    // into it to end.
    if (m_castor)
        m_castor->SetPreviewFilter(nullptr);
    m_previewAttached = false;
    m_preview.SetTarget(nullptr);
}

bool CStreamingManager::RemoveCameraSource()
{
    // The item goes before its source, since scene items refer to sources; then the source filter
    // is cleared. Always true.
    m_sceneItems.erase(KindCamera);
    m_sources.erase(KindCamera);
    DetachCameraSink();
    return true;
}

void CStreamingManager::DetachCameraSink()
{
    if (m_castor)
        m_castor->SetSourceFilter(nullptr, nullptr);
}

void CStreamingManager::UpdateStreamAddress()
{
    // Resends server and token without a restart, for example after a new ParseStreamUrlReply.
    if (m_castor)
        m_castor->SetStreamConfig(__StreamData());
}

bool CStreamingManager::ChangeCamera(const StreamingSetting& setting, const FilterPtr& filter)
{
    // Unlike UpdateSettingCamera: the setting is used but not stored in m_setting, an empty camera
    // id fails instead of picking one, and the widget becomes the camera source's filter, passed
    // as a raw pointer that DetachCameraSink clears. The global setting's result is ignored.
    if (!m_castor)
        return false;
    __UpdateGlobalSetting(setting);
    int w = 0, h = 0;
    m_castor->GetCanvasSize(&w, &h);
    auto data = __CameraData();
    if (setting.camera.empty() || !data)
        return false;
    data->SetString(nsStreamSDK::kDeviceKey, setting.camera.c_str(), false);
    auto source = __CreateOrUpdateSource(KindCamera, nsStreamSDK::SourceCamera, data);
    if (!source)
        return false;
    m_castor->SetSourceFilter(source, filter.get());
    const nsStreamSDK::SceneRect rect{0, 0, w, h, 2, 1};
    if (auto item = __AddOrUpdateSceneItem(0, KindCamera, rect))
        m_castor->SetSceneItemFactor(item, 1.0f);
    return true;
}

void CStreamingManager::GetResolution(int* width, int* height)
{
    // An index out of range leaves the outputs untouched, unlike __UpdateGlobalSetting, which
    // falls back to the first preset.
    if (m_setting.resolution < 0 || static_cast<size_t>(m_setting.resolution) >= m_presets.size())
        return;
    *width = m_presets[m_setting.resolution].width;
    *height = m_presets[m_setting.resolution].height;
}

double CStreamingManager::GetAspectRatio()
{
    int w = 0, h = 0;
    GetResolution(&w, &h);
    // 640 by 480 gives 1.333; with an index out of range w and h stay 0 and the ratio is 0.0.
    return h > 0 ? static_cast<double>(w) / h : 0.0;
}

bool CStreamingManager::GetStreamingUrl(std::string& server, std::string& key)
{
    // While live, the cached address is answered without a request and without counting against
    // the throttle.
    if (IsBroadcasting())
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "req streamurl when it is broadcasting.");
        key = m_setting.key;
        server = m_setting.server;
        return true;
    }
    const int64_t now = m_clock();
    // Read before Check, because a refusal moves the window start to now and the log wants the old
    // one.
    const int64_t windowStart = m_throttle.WindowStart();
    // Example: the first call ever at 0 ms opens the window and counts 1 as a Retry; up to count 5
    // are retries; a sixth before 30000 ms makes 6, over 5, so it is refused and the window
    // restarts; a call 30000 ms or more after the window start is Normal and resets the count.
    switch (m_throttle.Check(now))
    {
    case CStreamUrlThrottle::Verdict::Normal:
        LOG_WRITE(LOG_LEVEL_DEBUG, "streamurl normal request=%lld", static_cast<long long>(now));
        break;
    case CStreamUrlThrottle::Verdict::Refused:
        LOG_WRITE(LOG_LEVEL_WARNING, "streamurl retry too many times:%lld,%lld",
                  static_cast<long long>(windowStart), static_cast<long long>(now));
        return false;
    case CStreamUrlThrottle::Verdict::Retry:
        LOG_WRITE(LOG_LEVEL_WARNING, "streamurl retry count=%d", m_throttle.RetryCount());
        break;
    }

    const CEndpointSet& endpoints = m_endpoints ? *m_endpoints : AppEndpoints();
    const std::string base = endpoints.Get(Endpoint::WebApi);
    // The throttle has already counted this attempt.
    if (base.empty())
        return false;
    const std::string head = base + "/auth/streamingrequest?region=TH&skey=";
    const std::string sessionKey = m_hooks.sessionKey ? m_hooks.sessionKey() : std::string();
    // Only the head is logged; the session key stays out of the log.
    LOG_WRITE(LOG_LEVEL_DEBUG, "streamurl req=%s***", head.c_str());

    std::string reply;
    bool fetched;
    if (m_fetch)
        fetched = m_fetch(head + UrlEncode(sessionKey), reply);
    else
    {
        ORLUTIL::HttpClient client;
        client.setRequestTimeout(20);
        if (endpoints.IsConfigured(Endpoint::CaFile))
            client.setCaFile(endpoints.Get(Endpoint::CaFile));
        // Only status 200 counts as fetched; the CA file is set only when configured.
        fetched = client.get(head + UrlEncode(sessionKey), reply) == 200;
    }
    if (!fetched)
        return false;
    // The reply carries the stream key: only its size is logged.
    LOG_WRITE(LOG_LEVEL_DEBUG, "streamurl reply=%zu bytes", reply.size());
    return ParseStreamUrlReply(reply, server, key);
}

bool CStreamingManager::ParseStreamUrlReply(const std::string& reply, std::string& server, std::string& key)
{
    rapidjson::Document document;
    if (DataNS::ParseBoundedJson(reply, document) != DataNS::JsonVerdict::Ok)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing streamurl config");
        return false;
    }
    std::string url;
    if (document.IsObject())
    {
        auto member = document.FindMember("url");
        if (member != document.MemberEnd() && member->value.IsString())
            url.assign(member->value.GetString(), member->value.GetStringLength());
    }
    const size_t slash = url.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string token = url.substr(slash + 1);
    m_setting.token = token;
    m_setting.server = url.substr(0, slash + 1);
    server = m_setting.server;
    // The key is the token without its query; a token without one is the
    // key itself (else the permission would name no stream).
    const size_t query = token.rfind('?');
    key = query != std::string::npos ? token.substr(0, query) : token;
    m_setting.key = key;
    LOG_WRITE(LOG_LEVEL_DEBUG, "parse streamurl server=%s,token=***, key=***", server.c_str());
    return true;
}
}  // namespace ManagerNS
