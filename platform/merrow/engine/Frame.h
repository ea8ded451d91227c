#pragma once
// A picture in BGRA with packed rows, and the scaling the compositor and the
// sinks need.
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/merrow/StreamSDK.h"

struct SwsContext;

namespace merrow
{
// Leaves new elements uninitialised: every picture is drawn over whole, so
// zeroing megabytes per frame would be wasted.
template <class T>
struct UninitAllocator : std::allocator<T>
{
    template <class U>
    struct rebind
    {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};

struct VideoFrame
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t, UninitAllocator<uint8_t>> pixels;  // width * height * 4 bytes

    // New size; the contents are undefined until drawn.
    void Resize(int w, int h)
    {
        width = w;
        height = h;
        pixels.resize(static_cast<size_t>(w) * h * 4);
    }
    unsigned Stride() const { return static_cast<unsigned>(width) * 4; }
};
typedef std::shared_ptr<const VideoFrame> FramePtr;

// Pictures are large (3.6 MB at 720p): frames handed out by a pool go back to
// it when their last holder drops them, and are drawn over again instead of
// allocated anew. Contents of a reused frame are left as they were.
class FramePool : public std::enable_shared_from_this<FramePool>
{
public:
    std::shared_ptr<VideoFrame> Get(int width, int height);

private:
    void Put(std::unique_ptr<VideoFrame> frame);
    std::mutex m_mutex;
    std::vector<std::unique_ptr<VideoFrame>> m_free;
};

// BGRA to BGRA at another size; keeps its FFmpeg context between calls.
class Scaler
{
public:
    Scaler() = default;
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // Scales `from` into `to` (already sized). Same size: a plain copy.
    void Scale(const VideoFrame& from, VideoFrame& to);

private:
    SwsContext* m_context = nullptr;
};

// Draws `from` stretched over the rectangle (x, y, w, h) of `canvas`, clipped to it.
void DrawInto(Scaler& scaler, const VideoFrame& from, VideoFrame& canvas, int x, int y, int w, int h,
              VideoFrame& scratch);

// One frame sink. Set() returns only when no call into the previous sink is
// running; Deliver() calls the sink under the same lock.
class SinkSlot
{
public:
    void Set(nsStreamSDK::SourceFilterInterface* sink)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sink = sink;
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sink != nullptr;
    }
    // Hands `frame` to the sink at its preferred size, when it accepts one.
    void Deliver(const VideoFrame& frame);

private:
    std::mutex m_mutex;
    nsStreamSDK::SourceFilterInterface* m_sink = nullptr;
    Scaler m_scaler;
    VideoFrame m_scaled;
};
}  // namespace merrow
