// The test-pattern camera: moving colour bars with the frame number and the
// time of day, so a recording shows motion, order and timing.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/merrow/engine/CameraDevice.h"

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

void FillRect(VideoFrame& frame, int x, int y, int w, int h, uint32_t bgra)
{
    for (int row = std::max(0, y); row < std::min(frame.height, y + h); ++row)
        for (int col = std::max(0, x); col < std::min(frame.width, x + w); ++col)
            std::memcpy(frame.pixels.data() + (static_cast<size_t>(row) * frame.width + col) * 4, &bgra, 4);
}

void DrawText(VideoFrame& frame, int x, int y, int scale, const char* text)
{
    const int advance = 6 * scale;
    FillRect(frame, x - scale, y - scale, static_cast<int>(std::strlen(text)) * advance + scale, 9 * scale,
             0xFF000000u);
    for (const char* c = text; *c; ++c, x += advance)
    {
        int glyph = *c >= '0' && *c <= '9' ? *c - '0' : *c == ':' ? 10 : *c == '.' ? 11 : -1;
        if (glyph < 0)
            continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (kGlyphs[glyph][row] & (0x10 >> col))
                    FillRect(frame, x + col * scale, y + row * scale, scale, scale, 0xFFFFFFFFu);
    }
}
}  // namespace

void DrawTestPattern(VideoFrame& frame, int64_t index)
{
    static const uint32_t kBars[8] = {0xFFC0C0C0u, 0xFF00C0C0u, 0xFFC0C000u, 0xFF00C000u,
                                      0xFFC000C0u, 0xFF0000C0u, 0xFFC00000u, 0xFF101010u};
    if (frame.width <= 0 || frame.height <= 0)
        return;
    const int barWidth = std::max(1, frame.width / 8);
    const int shift = static_cast<int>((index * 4) % (barWidth * 8));
    uint32_t* row0 = reinterpret_cast<uint32_t*>(frame.pixels.data());
    for (int col = 0; col < frame.width; ++col)
        row0[col] = kBars[((col + shift) / barWidth) % 8];
    for (int row = 1; row < frame.height; ++row)
        std::memcpy(frame.pixels.data() + static_cast<size_t>(row) * frame.Stride(), row0, frame.Stride());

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
        auto frame = m_pool->Get(m_width, m_height);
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
