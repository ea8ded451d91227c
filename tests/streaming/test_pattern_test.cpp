// The test pattern, drawn straight in YUV 4:2:0: the bars keep the BT.601
// values of their colours and move with the frame number, the frame number
// sits in a black box at the top left, odd sizes are drawn whole, and the
// picture turns back into its colours where a sink needs BGRA.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/merrow/engine/CameraDevice.h"
#include "platform/merrow/engine/Frame.h"

namespace
{
using merrow::PixelFormat;
using merrow::VideoFrame;

struct Rgb
{
    int r, g, b;
};
// The bars from the left at frame 0: grey, cyan, yellow, green, magenta,
// blue, red, near black.
const Rgb kBars[8] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                      {192, 0, 192},   {0, 0, 192},   {192, 0, 0},   {16, 16, 16}};

// BT.601 limited range, worked out in floating point.
double LumaOf(const Rgb& c)
{
    return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
}
double UOf(const Rgb& c)
{
    return 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255;
}
double VOf(const Rgb& c)
{
    return 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255;
}

VideoFrame Pattern(int width, int height, int64_t index)
{
    VideoFrame frame;
    frame.Resize(width, height, PixelFormat::I420);
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0xEE);  // anything left undrawn shows
    merrow::DrawTestPattern(frame, index);
    return frame;
}

uint8_t At(const VideoFrame& frame, int plane, int x, int y)
{
    return frame.Plane(plane)[static_cast<size_t>(y) * frame.PlaneStride(plane) + x];
}

TEST(TestPatternTest, BarsHaveTheirColoursInYuvAndMoveFourPixelsAFrame)
{
    constexpr int kWidth = 1280, kHeight = 720, kBar = kWidth / 8;
    const VideoFrame first = Pattern(kWidth, kHeight, 0);
    const VideoFrame second = Pattern(kWidth, kHeight, 1);
    const int row = kHeight - 1;  // below the text
    for (int bar = 0; bar < 8; ++bar)
    {
        const int x = bar * kBar + kBar / 2;
        SCOPED_TRACE(bar);
        EXPECT_NEAR(At(first, 0, x, row), LumaOf(kBars[bar]), 1);
        EXPECT_NEAR(At(first, 1, x / 2, row / 2), UOf(kBars[bar]), 1);
        EXPECT_NEAR(At(first, 2, x / 2, row / 2), VOf(kBars[bar]), 1);
        // The next frame shows the same bars four pixels further left.
        EXPECT_EQ(At(second, 0, x - 4, row), At(first, 0, x, row));
        EXPECT_EQ(At(second, 1, x / 2 - 2, row / 2), At(first, 1, x / 2, row / 2));
    }
    EXPECT_NE(At(second, 0, kBar - 4, row), At(first, 0, kBar - 4, row));
}

TEST(TestPatternTest, FrameNumberIsWhiteOnABlackBoxWithNeutralChroma)
{
    // At 720p the glyphs are 6 pixels a dot; "0" begins at (12, 12) with a
    // box from (6, 6). The top row of a "0" is dots 1-3 of 5.
    const VideoFrame frame = Pattern(1280, 720, 0);
    EXPECT_EQ(At(frame, 0, 8, 8), 16);     // box margin
    EXPECT_EQ(At(frame, 0, 14, 14), 16);   // dot 0 of the top row: off
    EXPECT_EQ(At(frame, 0, 20, 14), 235);  // dot 1: on
    EXPECT_EQ(At(frame, 1, 10, 7), 128);
    EXPECT_EQ(At(frame, 2, 10, 7), 128);
    // Outside the boxes the first bar shows.
    EXPECT_NEAR(At(frame, 0, 100, 200), LumaOf(kBars[0]), 1);
}

TEST(TestPatternTest, OddSizesAreDrawnWholeAndTurnBackIntoTheirColours)
{
    struct Case
    {
        int width, height;
    };
    for (const Case c : {Case{101, 75}, Case{2, 2}, Case{640, 480}, Case{33, 1}})
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const VideoFrame frame = Pattern(c.width, c.height, 3);
        ASSERT_EQ(frame.pixels.size(),
                  static_cast<size_t>(c.width) * c.height + 2u * ((c.width + 1) / 2) * ((c.height + 1) / 2));
        for (uint8_t byte : frame.pixels)
            ASSERT_NE(byte, 0xEE);

        // Through the scaler, as a sink or the preview gets it.
        VideoFrame bgra;
        bgra.Resize(c.width, c.height);
        merrow::Scaler scaler;
        scaler.Scale(frame, bgra);
        const int barWidth = std::max(1, c.width / 8);
        const int x = c.width - 1, y = c.height - 1;
        if (c.height < 24 || barWidth < 4 || (x + 12) % barWidth < 2 || (x + 12) % barWidth >= barWidth - 2)
            continue;  // text over the corner, or bars too thin to sample away from an edge
        const Rgb& expected = kBars[((x + 12) / barWidth) % 8];
        const uint8_t* pixel = bgra.pixels.data() + (static_cast<size_t>(y) * c.width + x) * 4;
        EXPECT_NEAR(pixel[0], expected.b, 4);
        EXPECT_NEAR(pixel[1], expected.g, 4);
        EXPECT_NEAR(pixel[2], expected.r, 4);
        EXPECT_EQ(pixel[3], 0xFF);
    }
}
}  // namespace
