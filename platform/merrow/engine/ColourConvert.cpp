#include "platform/merrow/engine/ColourConvert.h"
#include "platform/SanitizerBuild.h"

namespace merrow
{
namespace
{
// The loader picks the clone while it relocates the library, before a
// ThreadSanitizer runtime is ready for the instrumented picker: that build
// keeps the default code alone.
#if defined(CORVANE_THREAD_SANITIZER)
#define MERROW_CLONES
#else
#define MERROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Fixed-point BT.601 limited-range coefficients, scaled by 256.
inline uint8_t Luma(int b, int g, int r)
{
    return static_cast<uint8_t>((66 * r + 129 * g + 25 * b + 128 + (16 << 8)) >> 8);
}

// One row of luma. Plain loops over whole rows so the compiler can work on
// many pixels at once.
inline __attribute__((always_inline)) void LumaRow(const uint8_t* __restrict src, uint8_t* __restrict dst, int width)
{
    for (int x = 0; x < width; ++x)
        dst[x] = Luma(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

// One row of each chroma plane from two picture rows; the sums of four
// pixels are scaled by 1024 (256 for the coefficients, 4 for the mean).
inline __attribute__((always_inline)) void ChromaRow(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint8_t* __restrict u,
               uint8_t* __restrict v, int halfWidth)
{
    constexpr int kRound = 512 + (128 << 10);
    for (int x = 0; x < halfWidth; ++x)
    {
        const int b = top[8 * x] + top[8 * x + 4] + bottom[8 * x] + bottom[8 * x + 4];
        const int g = top[8 * x + 1] + top[8 * x + 5] + bottom[8 * x + 1] + bottom[8 * x + 5];
        const int r = top[8 * x + 2] + top[8 * x + 6] + bottom[8 * x + 2] + bottom[8 * x + 6];
        u[x] = static_cast<uint8_t>((-38 * r - 74 * g + 112 * b + kRound) >> 10);
        v[x] = static_cast<uint8_t>((112 * r - 94 * g - 18 * b + kRound) >> 10);
    }
}
}  // namespace

// Built once for AVX2 and once for the baseline; the loader picks the one the
// processor runs (twice the pixels per instruction where AVX2 is there).
MERROW_CLONES void BgraToI420(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* const planes[3],
                const int strides[3])
{
    for (int row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* top = bgra + static_cast<long>(row) * bgraStride;
        const uint8_t* bottom = top + bgraStride;
        LumaRow(top, planes[0] + static_cast<long>(row) * strides[0], width);
        LumaRow(bottom, planes[0] + static_cast<long>(row + 1) * strides[0], width);
        ChromaRow(top, bottom, planes[1] + static_cast<long>(row / 2) * strides[1],
                  planes[2] + static_cast<long>(row / 2) * strides[2], width / 2);
    }
}
}  // namespace merrow
