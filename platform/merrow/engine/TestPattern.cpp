// The test-pattern camera: moving colour bars with the frame number and the
// time of day, so a recording shows motion, order and timing.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/merrow/engine/CameraDevice.h"
#include "platform/merrow/engine/ColourConvert.h"

namespace merrow
{
namespace
{
// 5x7 glyphs of "0123456789:.", one byte a row, bit 4 = leftmost column.
const uint8_t kGlyphs[12][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},
};

// Luma and chroma of the text's black box and white glyphs.
struct Yuv
{
    uint8_t y, u, v;
};
constexpr Yuv kBlack{16, 128, 128};
constexpr Yuv kWhite{235, 128, 128};

// Fills the rectangle, clipped to the picture; the chroma samples it touches
// take its colour.
void FillRect(VideoFrame& frame, int x, int y, int w, int h, Yuv colour)
{
    const int left = std::max(0, x), right = std::min(frame.width, x + w);
    const int top = std::max(0, y), bottom = std::min(frame.height, y + h);
    if (left >= right || top >= bottom)
        return;
    for (int row = top; row < bottom; ++row)
        std::memset(frame.Plane(0) + static_cast<size_t>(row) * frame.PlaneStride(0) + left, colour.y, right - left);
    for (int row = top / 2; row < (bottom + 1) / 2; ++row)
    {
        const size_t offset = static_cast<size_t>(row) * frame.PlaneStride(1) + left / 2;
        std::memset(frame.Plane(1) + offset, colour.u, (right + 1) / 2 - left / 2);
        std::memset(frame.Plane(2) + offset, colour.v, (right + 1) / 2 - left / 2);
    }
}

void DrawText(VideoFrame& frame, int x, int y, int scale, const char* text)
{
    const int advance = 6 * scale;
    FillRect(frame, x - scale, y - scale, static_cast<int>(std::strlen(text)) * advance + scale, 9 * scale, kBlack);
    for (const char* c = text; *c; ++c, x += advance)
    {
        int glyph = *c >= '0' && *c <= '9' ? *c - '0' : *c == ':' ? 10 : *c == '.' ? 11 : -1;
        if (glyph < 0)
            continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (kGlyphs[glyph][row] & (0x10 >> col))
                    FillRect(frame, x + col * scale, y + row * scale, scale, scale, kWhite);
    }
}

// The bars: every row alike. One pair of rows is laid out in BGRA and
// converted, so the bars keep the colours of the picture's BGRA form; the
// rest of each plane is copies of its first row.
void DrawBars(VideoFrame& frame, int64_t index)
{
    static const uint32_t kBars[8] = {0xFFC0C0C0u, 0xFF00C0C0u, 0xFFC0C000u, 0xFF00C000u,
                                      0xFFC000C0u, 0xFF0000C0u, 0xFFC00000u, 0xFF101010u};
    const int barWidth = std::max(1, frame.width / 8);
    const int shift = static_cast<int>((index * 4) % (barWidth * 8));
    const int evenWidth = frame.ChromaWidth() * 2;
    // Two rows of BGRA and what they convert to; kept between frames, the
    // pattern is drawn once a tick.
    thread_local std::vector<uint32_t> bgra;
    thread_local std::vector<uint8_t> yuv;
    bgra.resize(static_cast<size_t>(evenWidth) * 2);
    yuv.resize(static_cast<size_t>(evenWidth) * 3);
    for (int col = 0; col < evenWidth; ++col)
        bgra[col] = bgra[evenWidth + col] = kBars[((col + shift) / barWidth) % 8];
    uint8_t* const planes[3] = {yuv.data(), yuv.data() + 2 * evenWidth, yuv.data() + 2 * evenWidth + evenWidth / 2};
    const int strides[3] = {evenWidth, evenWidth / 2, evenWidth / 2};
    BgraToI420(reinterpret_cast<const uint8_t*>(bgra.data()), evenWidth * 4, evenWidth, 2, planes, strides);
    for (int plane = 0; plane < 3; ++plane)
    {
        const int rows = plane == 0 ? frame.height : frame.ChromaHeight();
        const int bytes = frame.PlaneStride(plane);
        for (int row = 0; row < rows; ++row)
            std::memcpy(frame.Plane(plane) + static_cast<size_t>(row) * bytes, planes[plane], bytes);
    }
}
}  // namespace

void DrawTestPattern(VideoFrame& frame, int64_t index)
{
    if (frame.width <= 0 || frame.height <= 0 || frame.format != PixelFormat::I420)
        return;
    DrawBars(frame, index);

    const int scale = std::max(1, frame.height / 120);
    char text[64];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(index));
    DrawText(frame, 2 * scale, 2 * scale, scale, text);
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    DrawText(frame, 2 * scale, 12 * scale, scale, text);
}

namespace
{
class TestPatternCamera : public ICameraDevice
{
public:
    TestPatternCamera(int width, int height)
        : m_width(width > 0 && width <= 4096 ? width : 640), m_height(height > 0 && height <= 4096 ? height : 480)
    {
    }
    bool Open() override { return true; }
    void Close() override {}
    FramePtr Frame() override
    {
        // One new picture per call: the compositor asks once a tick.
        auto frame = m_pool->Get(m_width, m_height, PixelFormat::I420);
        DrawTestPattern(*frame, m_index++);
        return frame;
    }

private:
    std::shared_ptr<FramePool> m_pool = std::make_shared<FramePool>();
    int m_width;
    int m_height;
    int64_t m_index = 0;
};
}  // namespace

std::unique_ptr<ICameraDevice> MakeTestPatternCamera(int width, int height)
{
    return std::make_unique<TestPatternCamera>(width, height);
}
}  // namespace merrow
