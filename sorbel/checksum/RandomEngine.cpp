/*
 * Generates Mersenne Twister output: Seed fills the 351-word state by the standard recurrence,
 * __Twist regenerates every word in place, and operator() tempers one word per call, twisting when
 * the state is used up.
 */
#include "sorbel/checksum/RandomEngine.h"

namespace Sorbel
{
namespace Internal
{

namespace
{

constexpr uint32_t kMatrix = 0xCCAB8EE7u;
constexpr uint32_t kUpperMask = ~uint32_t(0) << 19;  // the w - r high bits
constexpr uint32_t kLowerMask = ~kUpperMask;

}  // namespace

void Mt11213b::Seed(uint32_t seed)
{
    state_[0] = seed;
    for (int i = 1; i < kN; ++i)
        state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<uint32_t>(i);
    // With index_ at kN the next draw twists first, so no seeded word is output directly.
    index_ = kN;
}

void Mt11213b::__Twist()
{
    for (int i = 0; i < kN; ++i)
    {
        const uint32_t y = (state_[i] & kUpperMask) | (state_[(i + 1) % kN] & kLowerMask);
        state_[i] = state_[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    index_ = 0;
}

uint32_t Mt11213b::operator()()
{
    if (index_ >= kN)
        __Twist();
    uint32_t z = state_[index_++];
    z ^= (z >> 11) & 0xFFFFFFFFu;
    z ^= (z << 7) & 0x31B6AB00u;
    z ^= (z << 15) & 0xFFE50000u;
    z ^= z >> 17;
    return z;
}

}  // namespace Internal
}  // namespace Sorbel
