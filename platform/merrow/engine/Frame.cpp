/*
 * Recycles frames, converts pictures to BGRA with swscale, draws scaled pictures clipped onto a
 * canvas, and hands frames to a sink. FramePool::Get gives out shared frames whose deleter returns
 * them to the pool through a weak pointer, so a frame outliving its pool is simply freed. Scale
 * and DrawInto share a Scaler whose cached context stays in use while sizes and formats repeat.
 * DrawInto scales into the caller's scratch frame and copies the visible rows. SinkSlot holds its
 * lock across the sink's calls.
 */
#include "platform/merrow/engine/Frame.h"

#include <algorithm>
#include <cstring>

extern "C"
{
#include <libswscale/swscale.h>
}

namespace merrow
{
std::shared_ptr<VideoFrame> FramePool::Get(int width, int height, PixelFormat format)
{
    std::unique_ptr<VideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_free.empty())
        {
            frame = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    if (!frame)
        frame = std::make_unique<VideoFrame>();
    // A reused frame keeps its old pixels when the shape matches and is resized otherwise.
    if (frame->width != width || frame->height != height || frame->format != format)
        frame->Resize(width, height, format);
    // shared_from_this needs the pool itself to be held by a shared_ptr; the weak pointer keeps
    // outstanding frames from holding the pool alive.
    std::weak_ptr<FramePool> pool = shared_from_this();
    return std::shared_ptr<VideoFrame>(frame.release(),
                                       [pool](VideoFrame* done)
                                       {
                                           std::unique_ptr<VideoFrame> owned(done);
                                           if (auto alive = pool.lock())
                                               alive->Put(std::move(owned));
                                       });
}

void FramePool::Put(std::unique_ptr<VideoFrame> frame)
{
    // A second of frames can wait for the encoder while it connects or
    // catches up; freeing those on their return would cost fresh pages (a
    // fault per page) when the next wait builds up. Small frames are kept up
    // to a budget, large ones at least a handful.
    constexpr size_t kKeptBytes = 64u << 20, kKeptAtLeast = 8;
    // For 720p BGRA (3,686,400 bytes), 64 MiB / 3,686,400 gives 18 frames kept. A 3840x2160 frame
    // (33,177,600 bytes) gives 2, which is raised to 8. The inner max keeps an empty frame from
    // dividing by zero.
    const size_t kept = std::max(kKeptAtLeast, kKeptBytes / std::max<size_t>(1, frame->pixels.size()));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A frame past the limit is freed when its unique_ptr leaves scope.
    if (m_free.size() < kept)
        m_free.push_back(std::move(frame));
}

SwsSource SwsSourceOf(const VideoFrame& frame)
{
    // Starts as one packed BGRA plane; I420 then switches to three planes with their own strides.
    SwsSource source{AV_PIX_FMT_BGRA, {frame.pixels.data(), nullptr, nullptr}, {static_cast<int>(frame.Stride()), 0, 0}};
    if (frame.format == PixelFormat::I420)
    {
        source.format = AV_PIX_FMT_YUV420P;
        for (int plane = 0; plane < 3; ++plane)
        {
            source.planes[plane] = frame.Plane(plane);
            source.strides[plane] = frame.PlaneStride(plane);
        }
    }
    return source;
}

Scaler::~Scaler()
{
    sws_freeContext(m_context);
}

void Scaler::Scale(const VideoFrame& from, VideoFrame& to)
{
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0)
        return;
    // The caller sized `to` as BGRA at the same size, so it holds exactly from.pixels.size()
    // bytes.
    if (from.format == PixelFormat::Bgra && from.width == to.width && from.height == to.height)
    {
        std::memcpy(to.pixels.data(), from.pixels.data(), from.pixels.size());
        return;
    }
    const SwsSource source = SwsSourceOf(from);
    // The cached context is reused when every parameter matches; otherwise it is replaced.
    m_context = sws_getCachedContext(m_context, from.width, from.height, static_cast<AVPixelFormat>(source.format),
                                     to.width, to.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_context)
        return;
    uint8_t* dst[1] = {to.pixels.data()};
    const int dstStride[1] = {static_cast<int>(to.Stride())};
    sws_scale(m_context, source.planes, source.strides, 0, from.height, dst, dstStride);
}

void DrawInto(Scaler& scaler, const VideoFrame& from, VideoFrame& canvas, int x, int y, int w, int h,
              VideoFrame& scratch)
{
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return;
    const VideoFrame* source = &from;
    // Only a BGRA source already at w by h is copied straight; anything else is converted into
    // scratch first.
    if (from.format != PixelFormat::Bgra || from.width != w || from.height != h)
    {
        if (scratch.width != w || scratch.height != h)
            scratch.Resize(w, h);
        scaler.Scale(from, scratch);
        source = &scratch;
    }
    // Example: x = -10, w = 100 on a canvas 64 wide gives left 0 and right 64, and copying starts
    // 10 columns into the source row.
    const int left = std::max(0, x), top = std::max(0, y);
    const int right = std::min(canvas.width, x + w), bottom = std::min(canvas.height, y + h);
    if (left >= right || top >= bottom)
        return;
    const size_t rowBytes = static_cast<size_t>(right - left) * 4;
    for (int row = top; row < bottom; ++row)
    {
        // Source rows are w pixels wide and offset by the rectangle's origin, so row - y and left
        // - x index into them.
        const uint8_t* src = source->pixels.data() + (static_cast<size_t>(row - y) * w + (left - x)) * 4;
        uint8_t* dst = canvas.pixels.data() + (static_cast<size_t>(row) * canvas.width + left) * 4;
        std::memcpy(dst, src, rowBytes);
    }
}

void SinkSlot::Deliver(const VideoFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing is sent when no sink is set, the frame is empty, or the sink declines the frame.
    if (!m_sink || frame.width <= 0 || frame.height <= 0 || !m_sink->CanAcceptFrame())
        return;
    int width = 0, height = 0;
    m_sink->GetPreferredSize(&width, &height);
    // An empty or oversized preferred size falls back to the frame's own size.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    {
        width = frame.width;
        height = frame.height;
    }
    if (frame.format == PixelFormat::Bgra && width == frame.width && height == frame.height)
    {
        m_sink->InputFrame(frame.pixels.data(), frame.Stride(), frame.height);
        return;
    }
    // m_scaled is kept between calls and resized only when the wanted size changes.
    if (m_scaled.width != width || m_scaled.height != height)
        m_scaled.Resize(width, height);
    m_scaler.Scale(frame, m_scaled);
    m_sink->InputFrame(m_scaled.pixels.data(), m_scaled.Stride(), m_scaled.height);
}
}  // namespace merrow
