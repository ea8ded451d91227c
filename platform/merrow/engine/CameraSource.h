#pragma once
// A camera source. Its device is opened on a thread of its own when the
// compositor first asks for a picture (opening a capture device can take a
// second, and the compositor keeps its pace meanwhile), and closed when the
// compositor no longer needs it, with the last reference, or for another
// device; an open still in progress then is not waited for: the opening
// thread closes the device it opened once its open ends, and the same device
// is not opened again before that. A device that cannot be opened, or whose
// capture ended by itself (an error, an unplugged camera), is logged and
// opened again after a pause that doubles each time up to a limit, and starts
// over once pictures arrive.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/merrow/StreamSDK.h"
#include "platform/merrow/engine/CameraDevice.h"
#include "platform/merrow/engine/Frame.h"

namespace merrow
{
// The pause before opening a failed or lost camera again: `first`, doubled
// after each further failure up to `limit`.
struct CameraReopen
{
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds limit{8000};
};

class CameraSource : public nsStreamSDK::Source
{
public:
    using DeviceFactory = std::function<std::unique_ptr<ICameraDevice>(const std::string& id, int width, int height)>;
    using Reopen = CameraReopen;

    explicit CameraSource(DeviceFactory factory, Reopen reopen = Reopen());
    ~CameraSource() override;
    CameraSource(const CameraSource&) = delete;
    CameraSource& operator=(const CameraSource&) = delete;

    // A new device or size closes the current device; an open of another
    // device still in progress is let go as with the last reference.
    void Configure(const std::string& id, int width, int height);
    // The newest picture, or null while there is none; never waits for the
    // device to open.
    FramePtr Frame();
    void Release();

    SinkSlot sink;
    std::atomic<bool> hasSink{false};

private:
    struct Opening;
    // With m_mutex held.
    bool __TakeOpened(std::chrono::steady_clock::time_point now);
    void __StartOpening();
    void __LetGoOpener();
    // True while an open of the device, let go, has not ended.
    bool __StillOpening(const std::string& id);
    void __RetryLater(std::chrono::steady_clock::time_point now, const char* what);
    void __Close();

    const DeviceFactory m_factory;
    const Reopen m_reopen;
    std::mutex m_mutex;
    std::string m_id;
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<ICameraDevice> m_device;
    std::shared_ptr<Opening> m_opening;  // the open in progress or done, not yet taken
    std::thread m_opener;  // joined once its open is taken, or let go (see m_letGo)
    std::vector<std::shared_ptr<Opening>> m_letGo;  // opens let go for another device, until they end
    std::chrono::steady_clock::time_point m_retryAt{};
    std::chrono::milliseconds m_pause{0};  // the last pause; 0 after pictures arrived
};
}  // namespace merrow
