// The publisher's BGRA to YUV 4:2:0 conversion: known BT.601 limited-range
// values, the 2x2 chroma mean, and rows wider than the picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/merrow/engine/ColourConvert.h"

namespace
{
struct Planes
{
    Planes(int width, int height, int pad)
        : strides{width + pad, width / 2 + pad, width / 2 + pad},
          y(static_cast<size_t>(strides[0]) * height, 0xEE),
          u(static_cast<size_t>(strides[1]) * height / 2, 0xEE),
          v(static_cast<size_t>(strides[2]) * height / 2, 0xEE)
    {
    }
    int strides[3];
    std::vector<uint8_t> y, u, v;
    uint8_t* data[3] = {nullptr, nullptr, nullptr};
    void Convert(const std::vector<uint8_t>& bgra, int bgraStride, int width, int height)
    {
        data[0] = y.data();
        data[1] = u.data();
        data[2] = v.data();
        merrow::BgraToI420(bgra.data(), bgraStride, width, height, data, strides);
    }
};

std::vector<uint8_t> Filled(int width, int height, int stride, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> bgra(static_cast<size_t>(stride) * height, 0x55);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
        {
            uint8_t* p = bgra.data() + static_cast<size_t>(row) * stride + col * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
        }
    return bgra;
}

TEST(ColourConvertTest, FlatColoursGiveTheirBt601LimitedRangeValues)
{
    struct Case
    {
        const char* name;
        uint8_t b, g, r;
        int y, u, v;
    };
    const Case cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},      {"white", 255, 255, 255, 235, 128, 128},
        {"red", 0, 0, 255, 82, 90, 240},       {"green", 0, 255, 0, 145, 54, 34},
        {"blue", 255, 0, 0, 41, 240, 110},     {"grey", 128, 128, 128, 126, 128, 128},
    };
    // 38 wide: more than one vector's worth of pixels plus a tail.
    constexpr int kWidth = 38, kHeight = 6;
    for (const auto& c : cases)
    {
        Planes planes(kWidth, kHeight, 0);
        planes.Convert(Filled(kWidth, kHeight, kWidth * 4, c.b, c.g, c.r), kWidth * 4, kWidth, kHeight);
        for (uint8_t y : planes.y)
            ASSERT_NEAR(y, c.y, 1) << c.name;
        for (uint8_t u : planes.u)
            ASSERT_NEAR(u, c.u, 1) << c.name;
        for (uint8_t v : planes.v)
            ASSERT_NEAR(v, c.v, 1) << c.name;
    }
}

TEST(ColourConvertTest, ChromaIsTheMeanOfItsFourPixelsAndPaddingStaysUntouched)
{
    constexpr int kWidth = 4, kHeight = 2, kStride = kWidth * 4 + 8, kPad = 3;
    // Left 2x2 block: one red pixel among three black; right block: a column
    // of white beside a column of black.
    std::vector<uint8_t> bgra = Filled(kWidth, kHeight, kStride, 0, 0, 0);
    bgra[2] = 255;  // red at (0, 0)
    for (int row = 0; row < kHeight; ++row)
        for (int byte = 0; byte < 3; ++byte)
            bgra[static_cast<size_t>(row) * kStride + 2 * 4 + byte] = 255;  // white at column 2
    Planes planes(kWidth, kHeight, kPad);
    planes.Convert(bgra, kStride, kWidth, kHeight);

    EXPECT_NEAR(planes.y[0], 82, 1);
    EXPECT_NEAR(planes.y[1], 16, 1);
    EXPECT_NEAR(planes.y[2], 235, 1);
    EXPECT_NEAR(planes.y[3], 16, 1);
    EXPECT_NEAR(planes.y[planes.strides[0] + 2], 235, 1);
    // A quarter of red's offset from neutral: 128 + (90 - 128) / 4, 128 + (240 - 128) / 4.
    EXPECT_NEAR(planes.u[0], 118, 1);
    EXPECT_NEAR(planes.v[0], 156, 1);
    EXPECT_NEAR(planes.u[1], 128, 1);
    EXPECT_NEAR(planes.v[1], 128, 1);
    // Bytes past each row's pixels belong to the caller.
    for (int n = 0; n < kPad; ++n)
    {
        EXPECT_EQ(planes.y[kWidth + n], 0xEE);
        EXPECT_EQ(planes.u[kWidth / 2 + n], 0xEE);
        EXPECT_EQ(planes.v[kWidth / 2 + n], 0xEE);
    }
}
}  // namespace
