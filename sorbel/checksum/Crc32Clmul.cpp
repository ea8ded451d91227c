// CRC-32 by carry-less multiplication: four 128-bit lanes fold 64 bytes per step, then fold to one
// lane and reduce with Barrett's method (constants of the reflected polynomial 0xEDB88320 after
// Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"). Built for the
// instructions it needs only; the dispatcher calls it when the CPU has them.
#include "sorbel/checksum/Crc32Engine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <initializer_list>

namespace Sorbel
{
namespace Internal
{

// Continues from `crc` and gives the same result as Crc32Slice16. The target attribute enables
// PCLMULQDQ and SSE4.1 for this function alone, so it must only be called after CpuHasClmul()
// returns true.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t crc, const unsigned char* buf,
                                                             size_t len)
{
    // Below 64 bytes there is no full set of four 16-byte lanes to load, so the portable code does
    // all the work.
    if (len < 64)
        return Crc32Slice16(crc, buf, len);
    // Folding consumes only whole 16-byte blocks; Crc32Slice16 finishes the 0 to 15 leftover bytes
    // at the end. Example: len 100 gives tail 4 and 96 folded bytes.
    const size_t tail = len & 15;
    len -= tail;

    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // As in Crc32Slice16, the register is inverted on entry and on exit; xoring ~crc into the low
    // 32 bits applies the running value to the first four bytes.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(~crc)));
    buf += 64;
    len -= 64;

    // Each pass multiplies both 64-bit halves of every lane by the fold constants and xors in the
    // lane's next 16 bytes, so the four lanes advance independently by 64 bytes.
    while (len >= 64)
    {
        const __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }

    // Four lanes into one.
    for (__m128i next : {x2, x3, x4})
    {
        // Lanes merge in order x2, x3, x4 because each one holds the 16 bytes that follow the
        // previous lane.
        const __m128i lo = _mm_clmulepi64_si128(x1, k3k4, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), lo);
    }
    // Between 0 and 48 whole bytes remain here. Example: 96 folded bytes minus the first 64 leaves
    // 32, so this loop runs twice.
    while (len >= 16)
    {
        const __m128i lo = _mm_clmulepi64_si128(x1, k3k4, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k3k4, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf))), lo);
        buf += 16;
        len -= 16;
    }

    // 128 -> 64 bits.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_clmulepi64_si128(x1, k5k0, 0x00);
    x1 = _mm_xor_si128(x1, t);

    // Barrett reduction to 32 bits.
    t = _mm_and_si128(x1, low32);
    t = _mm_clmulepi64_si128(t, poly, 0x10);
    t = _mm_and_si128(t, low32);
    t = _mm_clmulepi64_si128(t, poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // After the Barrett step the CRC sits in 32-bit element 1. Inverting it gives a value that
    // Crc32Slice16 can continue from for the tail.
    const uint32_t folded = ~static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
    return tail ? Crc32Slice16(folded, buf, tail) : folded;
}

bool CpuHasClmul()
{
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

}  // namespace Internal
}  // namespace Sorbel

#else

namespace Sorbel
{
namespace Internal
{

// Non-x86 builds keep both symbols so the dispatcher links, and because CpuHasClmul() returns
// false the portable code is always chosen.
uint32_t Crc32Clmul(uint32_t crc, const unsigned char* buf, size_t len)
{
    return Crc32Slice16(crc, buf, len);
}
bool CpuHasClmul()
{
    return false;
}

}  // namespace Internal
}  // namespace Sorbel

#endif
