// Picks the CRC-32 implementation once per process.
#include "sorbel/checksum/Crc32Engine.h"

namespace Sorbel
{
namespace Internal
{

namespace
{

using Crc32Fn = uint32_t (*)(uint32_t, const unsigned char*, size_t);

Crc32Fn Select()
{
    return CpuHasClmul() ? &Crc32Clmul : &Crc32Slice16;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const unsigned char* p, size_t n)
{
    static const Crc32Fn fn = Select();
    return fn(crc, p, n);
}

}  // namespace Internal
}  // namespace Sorbel
