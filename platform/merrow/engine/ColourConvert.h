#pragma once
// BGRA pictures to the planar 4:2:0 YUV the H.264 encoder takes.
#include <cstdint>

namespace merrow
{
// Converts a BGRA picture of even width and height to YUV 4:2:0 (BT.601,
// limited range, each chroma sample from the mean of its 2x2 pixels) in one
// pass over the picture. Planes: y[0], u[1], v[2] with their row strides.
void BgraToI420(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* const planes[3],
                const int strides[3]);
}  // namespace merrow
