#pragma once
// The streaming engine's interface: the program drives it through these classes,
// loaded at run time from libmerrow.so (see the four factory functions at the
// end). Both sides are built with the same compiler and share one C++ runtime,
// so standard strings and shared pointers cross the boundary.
//
// Threads. Every Castor operation may be called from any one controlling thread
// (the program's GUI thread). The engine calls back on threads of its own:
//   - EventInterface: from one event thread, one call at a time, in the order
//     the events happened. SetEventHandler returns only when no call into the
//     previous handler is running or will run; calling it from inside a callback
//     is allowed.
//   - SourceFilterInterface: from the compositor thread. SetPreviewFilter and
//     SetSourceFilter return only when no call into the previous sink is
//     running or will run.
//
// Ownership. Sources and scene items belong to the caller: the engine keeps
// only weak references, and dropping the last shared pointer to a source stops
// it and releases its device. A device opens only while its source is needed
// (shown in the canvas, watched through a sink, or heard while publishing).
//
// Settings (Data) keys. A Data object is a bag of integer and text values under
// the key texts below; which object a key is read from decides its meaning:
//
//   kDeviceKey             source data: the device to open. Cameras: the id from
//                          GetCameraList. Audio: "default" (the default
//                          microphone, or the monitor of the default output
//                          for the speaker source).
//   kVideoBaseWidthKey     camera data: capture width asked of the device (0 =
//   kVideoBaseHeightKey    the device's own). Global video data: the canvas
//                          (compositing) size; 0 keeps the current one.
//   kVideoOutputWidthKey   global video data: the encoded picture size; 0 = the
//   kVideoOutputHeightKey  canvas size.
//   kVideoBitrateKey       global video data: H.264 bit rate in kbit/s (0 = 400).
//   kVideoFrameRateKey     global video data: frames per second (1..60, 0 = 30).
//   kStreamServerKey       stream data: the publishing address up to and
//                          including its last "/", e.g. "rtmp://host:1935/live/";
//                          its path is the RTMP application.
//   kStreamTokenKey        stream data: the stream name (play path) appended to
//                          the server address; a "?query" is passed to the
//                          server as the stream's arguments.
//
// The bool of SetInt/SetString marks a default: a default never replaces a
// value that was set without the flag.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nsStreamSDK
{
constexpr const char* kDeviceKey = "{EABD8092-5D52-417d-A815-DE9521619A44}";
constexpr const char* kVideoBaseWidthKey = "{688AF646-0737-4f40-BCE8-A2FE3C003687}";
constexpr const char* kVideoBaseHeightKey = "{59B5D0EE-DC5E-43e4-B9EE-45A58F2DE00D}";
constexpr const char* kVideoOutputWidthKey = "{4ABF3714-0593-4739-AF83-3A232CC747E8}";
constexpr const char* kVideoOutputHeightKey = "{D10C1E50-EAB4-433C-A5E4-3646480B7AE6}";
constexpr const char* kVideoBitrateKey = "{c911acf0-0b26-4e02-b806-64d9aa48d25a}";
constexpr const char* kVideoFrameRateKey = "{0f3a492e-4d93-4972-8b2c-45f837ba6801}";
constexpr const char* kStreamServerKey = "{33193EC2-D5E0-4c18-AC92-1C8EE2455885}";
constexpr const char* kStreamTokenKey = "{68A5A876-6FCE-4381-8865-66744803CF50}";

// Source types of CreateSource.
enum SourceType
{
    SourceCamera = 0,
    SourceMicrophone = 3,
    SourceSpeaker = 4,
};

// Encoder types of GetEncoderType.
enum EncoderType
{
    EncoderX264 = 0,
    EncoderIntelQsv = 1,
    EncoderAmdVce = 2,
    EncoderNvidiaNvenc = 3,
};

// One camera: the name to show and the id to put under kDeviceKey.
struct CameraInfo
{
    std::string displayName;
    std::string id;
};
typedef std::vector<CameraInfo> CameraList;

// Where a scene item is drawn on the canvas. scaleMode: 0 the source's own
// size at (x, y), 1 fitted into the rectangle keeping its aspect ratio, 2
// stretched over the rectangle. visible: 0 hidden, else drawn.
struct SceneRect
{
    int x;
    int y;
    int width;
    int height;
    int scaleMode;
    int visible;
};

class Data
{
public:
    virtual ~Data() = default;
    virtual void SetInt(const char* key, int64_t value, bool isDefault) = 0;
    virtual void SetString(const char* key, const char* value, bool isDefault) = 0;
    // False when the key holds no value of that kind.
    virtual bool GetInt(const char* key, int64_t* value) const = 0;
    virtual bool GetString(const char* key, std::string* value) const = 0;
};

// Opaque handles; the engine's own classes derive from them.
class Source
{
public:
    virtual ~Source() = default;
};
class SceneItem
{
public:
    virtual ~SceneItem() = default;
};

class EventInterface
{
public:
    virtual ~EventInterface() = default;
    virtual void OnStarting() = 0;
    virtual void OnStarted() = 0;
    virtual void OnStopping() = 0;
    virtual void OnStopped() = 0;
    // The connection was lost (or the first connect failed); the engine tries
    // again in `seconds` with the stream config current at that time.
    virtual void OnReconnecting(int seconds) = 0;
    virtual void OnReconnected() = 0;
};

// A frame sink. Frames are 32-bit BGRA (B, G, R, A bytes in memory; Qt's
// ARGB32 on little-endian machines), rows packed: bytesPerRow = 4 x width.
class SourceFilterInterface
{
public:
    virtual ~SourceFilterInterface() = default;
    virtual void InputFrame(const void* pixels, unsigned bytesPerRow, int height) = 0;
    // False: no frame is made or delivered this time.
    virtual bool CanAcceptFrame() { return true; }
    // The size frames are scaled to; 0 x 0 (or a size left untouched) means the
    // frame's own size.
    virtual void GetPreferredSize(int* width, int* height)
    {
        *width = 0;
        *height = 0;
    }
};

// Counters of the current or last publishing run.
struct StreamStatistics
{
    int64_t framesComposed;   // canvas frames made while publishing
    int64_t framesSent;       // video frames written to the connection
    int64_t framesDropped;    // frames lost: compositor ticks missed or queue full
    int64_t firstFrameMs;     // Start() to the first video frame written; -1 none yet
};

class Castor
{
public:
    virtual ~Castor() = default;
    // False when the engine cannot publish here (its H.264 or AAC encoder is missing).
    virtual bool Init() = 0;
    virtual std::shared_ptr<CameraList> GetCameraList() = 0;
    virtual void GetCanvasSize(int* width, int* height) = 0;
    virtual bool ApplyGlobalSetting(std::shared_ptr<Data> data) = 0;
    virtual std::shared_ptr<Source> CreateSource(int type, std::shared_ptr<Data> data) = 0;
    virtual void UpdateSource(std::shared_ptr<Source> source, std::shared_ptr<Data> data) = 0;
    // Linear gain, multiplied with the decibel gain below.
    virtual void SetSourceVolume(std::shared_ptr<Source> source, float volume) = 0;
    // Frames of this source alone (not the canvas), or none with a null sink.
    // An empty source detaches every sink set this way.
    virtual void SetSourceFilter(std::shared_ptr<Source> source, SourceFilterInterface* filter) = 0;
    virtual std::shared_ptr<SceneItem> AddSceneItem(int scene, std::shared_ptr<Source> source,
                                                    const SceneRect* rect) = 0;
    virtual void UpdateSceneItem(std::shared_ptr<SceneItem> item, const SceneRect* rect) = 0;
    // Zoom of the source inside its rectangle (1.0 = as placed).
    virtual void SetSceneItemFactor(std::shared_ptr<SceneItem> item, float factor) = 0;
    virtual void SetEventHandler(EventInterface* handler) = 0;
    virtual void SetStreamConfig(std::shared_ptr<Data> data) = 0;
    // Starts publishing; true also when it already runs. Progress and failures
    // are reported through the event handler.
    virtual bool Start() = 0;
    // Stops publishing and returns at once; does nothing when not publishing.
    // The last packets and the close go on on the engine's thread, bounded by
    // its own time-outs, and "stopped" is reported when the connection is
    // closed. After "stopping" the only event of that run is "stopped".
    virtual void Stop() = 0;
    virtual int GetEncoderType() = 0;
    virtual void SetSourceVolumeDb(std::shared_ptr<Source> source, double decibels) = 0;
    // The composed canvas, or none with null.
    virtual void SetPreviewFilter(SourceFilterInterface* filter) = 0;
    virtual void GetStatistics(StreamStatistics* stats) = 0;
};
}  // namespace nsStreamSDK

// The library's exports, looked up by name with dlsym.
extern "C"
{
typedef nsStreamSDK::Castor* (*CreateCastorFn)();
typedef void (*DestoryCastorFn)(nsStreamSDK::Castor*);
typedef nsStreamSDK::Data* (*CreateDataFn)();
typedef void (*DestoryDataFn)(nsStreamSDK::Data*);
}
