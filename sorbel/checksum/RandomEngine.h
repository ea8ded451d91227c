#pragma once
#include <cstdint>
#include <random>

namespace Sorbel
{
namespace Internal
{

// Mersenne Twister with the mt11213b parameters.
using Mt11213b = std::mersenne_twister_engine<uint32_t, 32, 351, 175, 19, 0xCCAB8EE7u, 11, 0xFFFFFFFFu, 7,
                                              0x31B6AB00u, 15, 0xFFE50000u, 17, 1812433253u>;

// Next 32-bit output of the shared engine, seeding it from the clock on first use.
uint32_t NextSharedRandom();

}  // namespace Internal
}  // namespace Sorbel
