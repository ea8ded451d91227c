#pragma once
// Cameras: V4L2 capture devices (through libavdevice) and the built-in test
// pattern. A device is opened when the compositor first needs a picture and
// closed when nothing needs it any more.
#include <memory>
#include <string>

#include "platform/merrow/StreamSDK.h"
#include "platform/merrow/engine/Frame.h"

namespace merrow
{
// The id and name of the test-pattern camera.
constexpr const char* kTestPatternId = "merrow:testpattern";
constexpr const char* kTestPatternName = "Test pattern";

class ICameraDevice
{
public:
    virtual ~ICameraDevice() = default;
    // Opens the device; false when it cannot be used.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // The newest picture, or null while none has arrived.
    virtual FramePtr Frame() = 0;
    // False once the open device stopped delivering for good (its capture
    // ended by itself); it has to be closed and opened again.
    virtual bool Alive() { return true; }
};

// The capture devices present now, then the test pattern when there is none or
// MERROW_TEST_CAMERA=1 asks for it.
std::shared_ptr<nsStreamSDK::CameraList> ListCameras();

// A device for the id (a /dev/video path or kTestPatternId); width and height
// ask for a capture size (0 = the device's own; the test pattern's is 640x480).
std::unique_ptr<ICameraDevice> MakeCameraDevice(const std::string& id, int width, int height);

// Draws the test pattern for frame number `index` (bars moved by the index,
// the frame number and the wall-clock time) into `frame`, an I420 picture
// (the encoder takes it as it is).
void DrawTestPattern(VideoFrame& frame, int64_t index);
}  // namespace merrow
