#include "platform/merrow/engine/CameraSource.h"

#include <algorithm>
#include <cstdio>

namespace merrow
{
struct CameraSource::Opening
{
    explicit Opening(std::string deviceId) : id(std::move(deviceId)) {}
    // True once the open ended and, when nobody is to take it, its device
    // was closed (both happen under the mutex).
    bool Done()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }

    const std::string id;
    std::mutex mutex;
    bool done = false;
    bool cancelled = false;
    std::unique_ptr<ICameraDevice> device;  // opened; null when that failed
};

CameraSource::CameraSource(DeviceFactory factory, Reopen reopen) : m_factory(std::move(factory)), m_reopen(reopen)
{
}

CameraSource::~CameraSource()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    __Close();
    // Dropped on the GUI thread: an open that takes seconds or never ends
    // must not hold it.
    __LetGoOpener();
}

void CameraSource::Configure(const std::string& id, int width, int height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (id == m_id && width == m_width && height == m_height)
        return;
    const bool otherDevice = id != m_id;
    m_id = id;
    m_width = width;
    m_height = height;
    __Close();
    // The new device need not wait for the old one's open, which may take
    // seconds or hang.
    if (otherDevice)
        __LetGoOpener();
}

void CameraSource::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    __Close();
}

FramePtr CameraSource::Frame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!m_device && !__TakeOpened(now))
        return nullptr;
    if (!m_device->Alive())
    {
        m_device->Close();
        m_device.reset();
        __RetryLater(now, "stopped delivering pictures");
        return nullptr;
    }
    FramePtr frame = m_device->Frame();
    if (frame)
        m_pause = std::chrono::milliseconds(0);
    return frame;
}

bool CameraSource::__TakeOpened(std::chrono::steady_clock::time_point now)
{
    if (m_opener.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_opening->mutex);
            if (!m_opening->done)
                return false;
        }
        m_opener.join();
        auto opening = std::move(m_opening);
        if (opening->device)
        {
            m_device = std::move(opening->device);
            return true;
        }
        if (!opening->cancelled)
        {
            __RetryLater(now, "could not be opened");
            return false;
        }
    }
    if (now >= m_retryAt && !__StillOpening(m_id))
        __StartOpening();
    return false;
}

void CameraSource::__LetGoOpener()
{
    // The opener holds nothing of this object (only the shared Opening and
    // its own copies) and, marked cancelled by __Close, closes what it opened
    // itself.
    if (!m_opener.joinable())
        return;
    m_opener.detach();
    m_letGo.push_back(std::move(m_opening));
}

bool CameraSource::__StillOpening(const std::string& id)
{
    m_letGo.erase(std::remove_if(m_letGo.begin(), m_letGo.end(),
                                 [](const std::shared_ptr<Opening>& opening) { return opening->Done(); }),
                  m_letGo.end());
    return std::any_of(m_letGo.begin(), m_letGo.end(),
                       [&](const std::shared_ptr<Opening>& opening) { return opening->id == id; });
}

void CameraSource::__StartOpening()
{
    auto opening = std::make_shared<Opening>(m_id);
    m_opening = opening;
    m_opener = std::thread(
        [opening, factory = m_factory, width = m_width, height = m_height]
        {
            std::unique_ptr<ICameraDevice> device = factory ? factory(opening->id, width, height) : nullptr;
            if (device && !device->Open())
                device.reset();
            std::lock_guard<std::mutex> lock(opening->mutex);
            opening->done = true;
            if (!opening->cancelled)
                opening->device = std::move(device);
            else if (device)
                device->Close();
        });
}

void CameraSource::__RetryLater(std::chrono::steady_clock::time_point now, const char* what)
{
    m_pause = m_pause.count() == 0 ? m_reopen.first : std::min(m_pause * 2, m_reopen.limit);
    m_retryAt = now + m_pause;
    std::fprintf(stderr, "merrow: camera %s %s; opening it again in %lld ms\n", m_id.c_str(), what,
                 static_cast<long long>(m_pause.count()));
}

void CameraSource::__Close()
{
    if (m_device)
        m_device->Close();
    m_device.reset();
    if (m_opening)
    {
        // The opening thread closes what it opens from now on; it is joined
        // when its result is next looked at, or let go with the source or for
        // another device. A device it already handed over is closed here:
        // nobody takes it now.
        std::unique_ptr<ICameraDevice> opened;
        {
            std::lock_guard<std::mutex> lock(m_opening->mutex);
            m_opening->cancelled = true;
            opened = std::move(m_opening->device);
        }
        if (opened)
            opened->Close();
    }
    m_retryAt = {};
    m_pause = std::chrono::milliseconds(0);
}
}  // namespace merrow
