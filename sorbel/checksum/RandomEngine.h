#pragma once
#include <cstdint>

namespace Sorbel
{
namespace Internal
{

// Mersenne Twister with the mt11213b parameters (w 32, n 351, m 175, r 19, a 0xCCAB8EE7, u 11,
// d 0xFFFFFFFF, s 7, b 0x31B6AB00, t 15, c 0xFFE50000, l 17, f 1812433253). Written out rather than
// taken from <random> so no template instantiation leaks out of the library's export table.
class Mt11213b
{
public:
    static constexpr uint32_t kDefaultSeed = 5489u;

    explicit Mt11213b(uint32_t seed = kDefaultSeed) { Seed(seed); }
    void Seed(uint32_t seed);
    uint32_t operator()();
    void Discard(unsigned long long n)
    {
        while (n--) (*this)();
    }

private:
    static constexpr int kN = 351;
    static constexpr int kM = 175;
    void __Twist();

    uint32_t state_[kN];
    int index_ = kN;
};

// Next 32-bit output of the shared engine, seeding it from the clock on first use.
uint32_t NextSharedRandom();

}  // namespace Internal
}  // namespace Sorbel
