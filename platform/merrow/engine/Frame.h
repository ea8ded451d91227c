#pragma once
// A picture in BGRA or in planar YUV 4:2:0 with packed rows, and the scaling
// and conversion the compositor and the sinks need.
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

// Generated pictures are drawn straight in the encoder's YUV 4:2:0, so
// publishing them needs no colour conversion; captured ones come in BGRA.
enum class PixelFormat
{
    Bgra,
    I420,  // BT.601 limited range; Y, then U and V at half width and height (rounded up)
};

struct VideoFrame
{
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::Bgra;
    // Bgra: width * height * 4 bytes. I420: the Y plane, then the U and the V
    // plane, each with rows as wide as the plane.
    std::vector<uint8_t, UninitAllocator<uint8_t>> pixels;

    // New size and format; the contents are undefined until drawn.
    void Resize(int w, int h, PixelFormat f = PixelFormat::Bgra)
    {
        width = w;
        height = h;
        format = f;
        const size_t luma = static_cast<size_t>(w) * h;
        const size_t bytes = f == PixelFormat::Bgra ? luma * 4 : luma + 2 * static_cast<size_t>(ChromaWidth()) * ChromaHeight();
        // swscale works on whole vectors of pixels and may write past the
        // end of the last row where the width is not a multiple of its
        // vector: that lands in the spare room.
        pixels.reserve(bytes + kSpareBytes);
        pixels.resize(bytes);
    }
    static constexpr size_t kSpareBytes = 256;
    // Bytes per row of a BGRA picture.
    unsigned Stride() const { return static_cast<unsigned>(width) * 4; }
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }
    // Plane 0 (Y), 1 (U) or 2 (V) of an I420 picture, and its bytes per row.
    int PlaneStride(int plane) const { return plane == 0 ? width : ChromaWidth(); }
    const uint8_t* Plane(int plane) const { return pixels.data() + PlaneOffset(plane); }
    uint8_t* Plane(int plane) { return pixels.data() + PlaneOffset(plane); }

private:
    size_t PlaneOffset(int plane) const
    {
        const size_t luma = static_cast<size_t>(width) * height;
        const size_t chroma = static_cast<size_t>(ChromaWidth()) * ChromaHeight();
        return plane == 0 ? 0 : plane == 1 ? luma : luma + chroma;
    }
};
typedef std::shared_ptr<const VideoFrame> FramePtr;

// Pictures are large (3.6 MB at 720p): frames handed out by a pool go back to
// it when their last holder drops them, and are drawn over again instead of
// allocated anew. Contents of a reused frame are left as they were.
class FramePool : public std::enable_shared_from_this<FramePool>
{
public:
    std::shared_ptr<VideoFrame> Get(int width, int height, PixelFormat format = PixelFormat::Bgra);

private:
    void Put(std::unique_ptr<VideoFrame> frame);
    std::mutex m_mutex;
    std::vector<std::unique_ptr<VideoFrame>> m_free;
};

// A picture as swscale takes it: its AVPixelFormat and planes (BGRA has one).
struct SwsSource
{
    int format;
    const uint8_t* planes[3];
    int strides[3];
};
SwsSource SwsSourceOf(const VideoFrame& frame);

// Any picture to BGRA at any size; keeps its FFmpeg context between calls.
class Scaler
{
public:
    Scaler() = default;
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // Converts and scales `from` into the BGRA picture `to` (already sized).
    // A BGRA picture of the same size: a plain copy.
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
    // Hands `frame` to the sink in BGRA at its preferred size, when it accepts one.
    void Deliver(const VideoFrame& frame);

private:
    std::mutex m_mutex;
    nsStreamSDK::SourceFilterInterface* m_sink = nullptr;
    Scaler m_scaler;
    VideoFrame m_scaled;
};
}  // namespace merrow
