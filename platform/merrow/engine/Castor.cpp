/*
 * Runs the streaming engine. The caller's calls change settings, sources and scene items under
 * m_mutex, while one compositor thread, started in the constructor, ticks at the output frame
 * rate. On each tick it copies the canvas size, the visible camera items and the cameras that have
 * a sink under that lock, and takes one picture per camera. It then builds the canvas, or passes
 * through a single picture that already covers it exactly, and hands it to camera sinks, the
 * preview and, while running, the publisher. Sources and items are held weakly, so dropping the
 * caller's reference removes them. Calls that change whether frames are needed call Wake.
 */
#include "platform/merrow/engine/Castor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/merrow/engine/CameraSource.h"
#include "platform/merrow/engine/EngineData.h"

// libavutil is a C library, so its declarations need C linkage to link.
extern "C"
{
#include <libavutil/log.h>
}

namespace merrow
{
using namespace nsStreamSDK;

// A source that only carries an audio capture; `speaker` is true when it was created as
// SourceSpeaker.
class AudioSource : public Source
{
public:
    AudioSource(bool speaker, const std::string& device) : capture(speaker, device) {}
    AudioCapture capture;
};

// The source is held weakly, so an item never keeps its source alive; once the source is gone, the
// compositor's cast of the empty lock yields null and the item is skipped. rect and factor are
// written and read under m_mutex.
class Item : public SceneItem
{
public:
    std::weak_ptr<Source> source;
    SceneRect rect{};
    float factor = 1.0f;
};

namespace
{
bool Even(int value)
{
    return value % 2 == 0;
}
}  // namespace

CastorEngine::CastorEngine()
    : m_publisher(std::make_unique<RtmpPublisher>(m_events, [this](float* mix, int frames) { MixAudio(mix, frames); }))
{
    // Any value whose first character is '1' raises FFmpeg logging to info; unset or anything else
    // leaves errors only.
    const char* ffmpegLog = std::getenv("MERROW_FFMPEG_LOG");
    av_log_set_level(ffmpegLog && *ffmpegLog == '1' ? AV_LOG_INFO : AV_LOG_ERROR);
    m_compositor = std::thread([this] { Compose(); });
}

CastorEngine::~CastorEngine()
{
    // Stop first ends publishing and audio capture. m_quit is then set under m_wakeMutex, so the
    // compositor sees it in whichever wait it is in. The join must come before the publisher
    // reset, because Compose uses m_publisher up to its last tick.
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_quit = true;
    }
    m_wakeup.notify_all();
    m_compositor.join();
    m_publisher.reset();
}

bool CastorEngine::Init()
{
    // Without both encoders nothing could ever be published.
    if (RtmpPublisher::HaveEncoders())
        return true;
    std::fprintf(stderr, "merrow: H.264 or AAC encoder missing\n");
    return false;
}

std::shared_ptr<CameraList> CastorEngine::GetCameraList()
{
    return ListCameras();
}

void CastorEngine::GetCanvasSize(int* width, int* height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *width = m_video.canvasWidth;
    *height = m_video.canvasHeight;
}

bool CastorEngine::ApplyGlobalSetting(std::shared_ptr<Data> data)
{
    if (!data)
        return false;
    // Missing keys read as 0, which means keep the canvas, no fixed output size, 400 kbps and 30
    // fps.
    const int64_t baseW = DataInt(data.get(), kVideoBaseWidthKey, 0);
    const int64_t baseH = DataInt(data.get(), kVideoBaseHeightKey, 0);
    const int64_t outW = DataInt(data.get(), kVideoOutputWidthKey, 0);
    const int64_t outH = DataInt(data.get(), kVideoOutputHeightKey, 0);
    const int64_t kbps = DataInt(data.get(), kVideoBitrateKey, 0);
    const int64_t fps = DataInt(data.get(), kVideoFrameRateKey, 0);
    auto inRange = [](int64_t v, int64_t hi) { return v >= 0 && v <= hi; };
    // Every value is checked before anything is stored, so a rejected setting leaves the old
    // settings whole; for example, an output width of 1279 fails the even check.
    if (!inRange(baseW, 4096) || !inRange(baseH, 4096) || !inRange(outW, 4096) || !inRange(outH, 4096) ||
        !inRange(kbps, 100000) || !inRange(fps, 60) || (outW > 0 && !Even(static_cast<int>(outW))) ||
        (outH > 0 && !Even(static_cast<int>(outH))))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A canvas needs both sides: baseW 1280 with baseH 0 leaves the canvas as it was.
    if (baseW > 0 && baseH > 0)
    {
        m_video.canvasWidth = static_cast<int>(baseW);
        m_video.canvasHeight = static_cast<int>(baseH);
    }
    // When either output side is 0, Start derives the output size from the canvas.
    m_outputSizeSet = outW > 0 && outH > 0;
    if (m_outputSizeSet)
    {
        m_video.output.width = static_cast<int>(outW);
        m_video.output.height = static_cast<int>(outH);
    }
    m_video.output.kbps = kbps > 0 ? static_cast<int>(kbps) : 400;
    m_video.output.frameRate = fps > 0 ? static_cast<int>(fps) : 30;
    return true;
}

std::shared_ptr<Source> CastorEngine::CreateSource(int type, std::shared_ptr<Data> data)
{
    const std::string device = DataString(data.get(), kDeviceKey, "");
    if (type == SourceCamera)
    {
        // A camera whose device the factory returns null for gets no source; the returned device
        // is dropped at once. Configure only records the device, since opening happens when the
        // compositor asks for a picture.
        if (!MakeCameraDevice(device, 0, 0))
            return nullptr;
        auto camera = std::make_shared<CameraSource>(&MakeCameraDevice);
        camera->Configure(device, static_cast<int>(DataInt(data.get(), kVideoBaseWidthKey, 0)),
                          static_cast<int>(DataInt(data.get(), kVideoBaseHeightKey, 0)));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cameras.push_back(camera);
        return camera;
    }
    if (type == SourceMicrophone || type == SourceSpeaker)
    {
        // Capture begins only if publishing is already running; otherwise Start begins it. Begin
        // is called after m_mutex is released.
        auto audio = std::make_shared<AudioSource>(type == SourceSpeaker, device);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_audio.push_back(audio);
        }
        if (m_publisher->IsRunning())
            audio->capture.Begin();
        return audio;
    }
    return nullptr;
}

// Missing keys pass "" and a size of 0x0. Sources that are neither cameras nor audio are ignored.
void CastorEngine::UpdateSource(std::shared_ptr<Source> source, std::shared_ptr<Data> data)
{
    const std::string device = DataString(data.get(), kDeviceKey, "");
    if (auto camera = std::dynamic_pointer_cast<CameraSource>(source))
        camera->Configure(device, static_cast<int>(DataInt(data.get(), kVideoBaseWidthKey, 0)),
                          static_cast<int>(DataInt(data.get(), kVideoBaseHeightKey, 0)));
    else if (auto audio = std::dynamic_pointer_cast<AudioSource>(source))
        audio->capture.SetDevice(device);
}

void CastorEngine::SetSourceVolume(std::shared_ptr<Source> source, float volume)
{
    if (auto audio = std::dynamic_pointer_cast<AudioSource>(source))
        audio->capture.SetVolume(volume);
}

void CastorEngine::SetSourceVolumeDb(std::shared_ptr<Source> source, double decibels)
{
    if (auto audio = std::dynamic_pointer_cast<AudioSource>(source))
        audio->capture.SetVolumeDb(decibels);
}

// A null source clears every live camera's sink and hasSink, because the filter is replaced by
// nullptr. A non-camera source matches nothing. Wake lets the compositor start or stop ticking
// when the set of watched cameras changes.
void CastorEngine::SetSourceFilter(std::shared_ptr<Source> source, SourceFilterInterface* filter)
{
    std::vector<std::shared_ptr<CameraSource>> targets;
    if (auto camera = std::dynamic_pointer_cast<CameraSource>(source))
        targets.push_back(camera);
    else if (!source)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& weak : m_cameras)
            if (auto camera = weak.lock())
                targets.push_back(camera);
    }
    for (auto& camera : targets)
    {
        camera->sink.Set(source ? filter : nullptr);
        camera->hasSink = source && filter;
    }
    Wake();
}

std::shared_ptr<SceneItem> CastorEngine::AddSceneItem(int scene, std::shared_ptr<Source> source, const SceneRect* rect)
{
    // Only scene 0 exists. The engine keeps the item weakly, so it is removed once the caller
    // drops it.
    if (scene != 0 || !source || !rect)
        return nullptr;
    auto item = std::make_shared<Item>();
    item->source = source;
    item->rect = *rect;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back(item);
    return item;
}

void CastorEngine::UpdateSceneItem(std::shared_ptr<SceneItem> item, const SceneRect* rect)
{
    auto own = std::dynamic_pointer_cast<Item>(item);
    if (!own || !rect)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    own->rect = *rect;
}

void CastorEngine::SetSceneItemFactor(std::shared_ptr<SceneItem> item, float factor)
{
    auto own = std::dynamic_pointer_cast<Item>(item);
    // The factor must lie in (0, 16]; the negated comparison also rejects NaN.
    if (!own || !(factor > 0.0f) || factor > 16.0f)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    own->factor = factor;
}

void CastorEngine::SetEventHandler(EventInterface* handler)
{
    m_events.SetHandler(handler);
}

void CastorEngine::SetStreamConfig(std::shared_ptr<Data> data)
{
    m_publisher->SetTarget(
        {DataString(data.get(), kStreamServerKey, ""), DataString(data.get(), kStreamTokenKey, "")});
}

// Expired entries are pruned, and strong references are returned, so callers use the captures
// after m_mutex is released.
std::vector<std::shared_ptr<AudioSource>> CastorEngine::LiveAudio()
{
    std::vector<std::shared_ptr<AudioSource>> live;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_audio.erase(std::remove_if(m_audio.begin(), m_audio.end(), [](auto& weak) { return weak.expired(); }),
                  m_audio.end());
    for (auto& weak : m_audio)
        if (auto audio = weak.lock())
            live.push_back(audio);
    return live;
}

bool CastorEngine::Start()
{
    if (m_publisher->IsRunning())
        return true;
    OutputSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        settings = m_video.output;
        if (!m_outputSizeSet)
        {
            // Without a fixed output size, the canvas is rounded down to even sides: 641x481 gives
            // 640x480.
            settings.width = m_video.canvasWidth & ~1;
            settings.height = m_video.canvasHeight & ~1;
        }
    }
    for (auto& audio : LiveAudio())
        audio->capture.Begin();
    const bool started = m_publisher->Start(settings);
    // Capture begun above is ended again if the publisher did not start.
    if (!started)
        for (auto& audio : LiveAudio())
            audio->capture.End();
    Wake();
    return started;
}

void CastorEngine::Stop()
{
    m_publisher->Stop();
    for (auto& audio : LiveAudio())
        audio->capture.End();
    Wake();
}

int CastorEngine::GetEncoderType()
{
    // The encoder type is fixed, whatever the settings.
    return EncoderX264;
}

void CastorEngine::SetPreviewFilter(SourceFilterInterface* filter)
{
    m_preview.Set(filter);
    // A null filter clears the preview, and Needed reads m_previewSet without taking a lock.
    m_previewSet = filter != nullptr;
    Wake();
}

void CastorEngine::GetStatistics(StreamStatistics* stats)
{
    if (!stats)
        return;
    // Only atomic and publisher counters are read, so no lock is taken.
    stats->framesComposed = m_composed;
    stats->framesSent = m_publisher->FramesSent();
    stats->framesDropped = m_publisher->FramesDropped();
    stats->firstFrameMs = m_publisher->FirstFrameMs();
}

void CastorEngine::MixAudio(float* mix, int frames)
{
    for (auto& audio : LiveAudio())
        audio->capture.MixInto(mix, frames);
}

// Taking and releasing m_wakeMutex before notifying means a compositor that has checked its
// predicate under that mutex, but not yet blocked, cannot miss the notification.
void CastorEngine::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
    }
    m_wakeup.notify_all();
}

// True while publishing, while a preview filter is set, or while any live camera has a sink.
// Inside the compositor's wait predicate it runs with m_wakeMutex held, so m_mutex is then taken
// under m_wakeMutex.
bool CastorEngine::Needed()
{
    if (m_publisher->IsRunning() || m_previewSet)
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& weak : m_cameras)
        if (auto camera = weak.lock(); camera && camera->hasSink)
            return true;
    return false;
}

namespace
{
// One item's state copied for a tick; the strong camera reference keeps the source alive while it
// is drawn.
struct Placed
{
    std::shared_ptr<CameraSource> camera;
    SceneRect rect;
    float factor;
};

// True when a scaled item with factor 1 covers exactly the canvas, so a picture of the canvas size
// can serve as the canvas unchanged.
bool IsWholeCanvas(const SceneRect& r, float factor, int width, int height)
{
    return r.x == 0 && r.y == 0 && r.width == width && r.height == height && r.scaleMode != 0 && factor == 1.0f;
}

// Black canvas, then each item's picture placed by its rectangle, scale mode and factor.
template <class PictureOf>
FramePtr DrawCanvas(const std::vector<Placed>& placed, PictureOf& pictureOf, int canvasW, int canvasH,
                    FramePool& pool, Scaler& scaler, VideoFrame& scratch)
{
    auto canvas = pool.Get(canvasW, canvasH);
    auto* words = reinterpret_cast<uint32_t*>(canvas->pixels.data());
    // Every pixel word starts as 0xFF000000 before items are drawn; items are then drawn in list
    // order.
    std::fill(words, words + static_cast<size_t>(canvasW) * canvasH, 0xFF000000u);
    for (auto& p : placed)
    {
            FramePtr picture = pictureOf(p.camera);
            if (!picture)
                continue;
            double w = p.rect.width, h = p.rect.height;
            // Mode 0 uses the picture's own size with its top-left corner at the rectangle's
            // origin. Mode 1 fits the picture inside the rectangle, keeps its aspect ratio and
            // centres it. Any other mode stretches it to the rectangle.
            if (p.rect.scaleMode == 0)
            {
                w = picture->width;
                h = picture->height;
            }
            else if (p.rect.scaleMode == 1 && picture->width > 0 && picture->height > 0)
            {
                // Example: a 640x480 rectangle and a 1280x720 picture give fit = min(0.5, 0.667) =
                // 0.5, so the picture is drawn at 640x360, centred, with its top 60 rows below the
                // rectangle's top.
                const double fit = std::min(w / picture->width, h / picture->height);
                w = picture->width * fit;
                h = picture->height * fit;
            }
            const double cx = p.rect.x + (p.rect.scaleMode == 0 ? w : p.rect.width) / 2.0;
            const double cy = p.rect.y + (p.rect.scaleMode == 0 ? h : p.rect.height) / 2.0;
            // The factor scales about the centre worked out above: factor 2 on the 640x360 case
            // gives 1280x720 at cx - 640, cy - 360.
            w *= p.factor;
            h *= p.factor;
            DrawInto(scaler, *picture, *canvas, static_cast<int>(std::lround(cx - w / 2)),
                     static_cast<int>(std::lround(cy - h / 2)), static_cast<int>(std::lround(w)),
                     static_cast<int>(std::lround(h)), scratch);
        }
    return canvas;
}
}  // namespace

void CastorEngine::Compose()
{
    // Cameras whose device this thread opened. Held weakly: the caller's
    // reference alone keeps a source, so dropping it stops the source within
    // a tick even while a sink watches it.
    std::vector<std::weak_ptr<CameraSource>> open;
    Scaler scaler;
    VideoFrame scratch;
    auto canvases = std::make_shared<FramePool>();
    auto next = std::chrono::steady_clock::now();
    for (;;)
    {
        // While nothing needs frames, the cameras this thread opened are released and the thread
        // sleeps until needed or quitting. next restarts from now, so idle time is not made up as
        // late ticks.
        if (!Needed())
        {
            for (auto& weak : open)
                if (auto camera = weak.lock())
                    camera->Release();
            open.clear();
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wakeup.wait(lock, [this] { return m_quit || Needed(); });
            if (m_quit)
                return;
            next = std::chrono::steady_clock::now();
        }
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            // Waits until the next tick. Only m_quit ends the wait early; other notifications
            // leave it waiting for the deadline.
            if (m_wakeup.wait_until(lock, next, [this] { return m_quit; }))
                return;
        }

        int canvasW, canvasH, fps;
        std::vector<Placed> placed;
        std::vector<std::shared_ptr<CameraSource>> watched;
        {
            // The snapshot is taken under m_mutex and expired items and cameras are pruned. Only
            // visible items whose source is still a live camera are placed.
            std::lock_guard<std::mutex> lock(m_mutex);
            canvasW = m_video.canvasWidth;
            canvasH = m_video.canvasHeight;
            fps = m_video.output.frameRate;
            m_items.erase(std::remove_if(m_items.begin(), m_items.end(), [](auto& w) { return w.expired(); }),
                          m_items.end());
            for (auto& weak : m_items)
                if (auto item = weak.lock())
                    if (auto camera = std::dynamic_pointer_cast<CameraSource>(item->source.lock()))
                        if (item->rect.visible)
                            placed.push_back({camera, item->rect, item->factor});
            m_cameras.erase(std::remove_if(m_cameras.begin(), m_cameras.end(), [](auto& w) { return w.expired(); }),
                            m_cameras.end());
            for (auto& weak : m_cameras)
                if (auto camera = weak.lock(); camera && camera->hasSink)
                    watched.push_back(camera);
        }

        // One picture per camera and tick, shared by the canvas and its sink.
        std::map<CameraSource*, FramePtr> pictures;
        std::vector<std::shared_ptr<CameraSource>> used;
        // Frame() is asked at most once per camera per tick. `used` records every camera asked,
        // for the release step below.
        auto pictureOf = [&](const std::shared_ptr<CameraSource>& camera) {
            auto found = pictures.find(camera.get());
            if (found != pictures.end())
                return found->second;
            used.push_back(camera);
            return pictures[camera.get()] = camera->Frame();
        };

        FramePtr canvas;
        // If the picture's size differs from the canvas, the canvas is drawn instead; the cached
        // picture is reused, so the camera is not asked twice.
        if (placed.size() == 1 && IsWholeCanvas(placed[0].rect, placed[0].factor, canvasW, canvasH))
        {
            // One picture of the canvas's size over all of it: it is the canvas.
            FramePtr picture = pictureOf(placed[0].camera);
            if (picture && picture->width == canvasW && picture->height == canvasH)
                canvas = picture;
        }
        if (!canvas)
            canvas = DrawCanvas(placed, pictureOf, canvasW, canvasH, *canvases, scaler, scratch);
        // Sinks get the same picture the canvas used for that camera on this tick.
        for (auto& camera : watched)
            if (FramePtr picture = pictureOf(camera))
                camera->sink.Deliver(*picture);
        m_preview.Deliver(*canvas);
        // m_composed counts only canvases the publisher accepted.
        if (m_publisher->IsRunning() && m_publisher->Push(canvas))
            ++m_composed;

        // Devices nobody looked at this tick close.
        for (auto& weak : open)
            if (auto camera = weak.lock(); camera && std::find(used.begin(), used.end(), camera) == used.end())
                camera->Release();
        open.assign(used.begin(), used.end());

        // At 30 fps a tick is 33,333,333 ns; a frame rate of 0 is treated as 1.
        const auto frame = std::chrono::nanoseconds(1000000000LL / std::max(1, fps));
        next += frame;
        // Late ticks are made up at once (the stream keeps its frame count and
        // its pace); only more than a second behind are the missed ticks given
        // up and counted as dropped.
        const auto now = std::chrono::steady_clock::now();
        // Example at 30 fps: if now is 1.5 s past next, which is more than 30 ticks, then missed =
        // 45 and next moves ahead 45 ticks. The next tick runs at once, and the 45 ticks are
        // counted as dropped while publishing.
        if (now > next + frame * std::max(1, fps))
        {
            const int64_t missed = (now - next) / frame;
            next += frame * missed;
            if (m_publisher->IsRunning())
                m_publisher->CountDropped(missed);
        }
    }
}
}  // namespace merrow
