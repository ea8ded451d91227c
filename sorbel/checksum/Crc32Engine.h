#pragma once
// Internal CRC-32 entry points shared by the buffer and file forms.
#include <cstddef>
#include <cstdint>

namespace Sorbel
{
namespace Internal
{

// Portable slicing-by-16 implementation; `crc` is the value an earlier call returned (0 to start).
uint32_t Crc32Slice16(uint32_t crc, const unsigned char* p, size_t n);

// Carry-less multiplication folding (PCLMULQDQ); call only when CpuHasClmul().
uint32_t Crc32Clmul(uint32_t crc, const unsigned char* p, size_t n);
bool CpuHasClmul();

// Fastest implementation the CPU offers, same results as Crc32Slice16.
uint32_t Crc32(uint32_t crc, const unsigned char* p, size_t n);

}  // namespace Internal
}  // namespace Sorbel
