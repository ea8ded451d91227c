// Picks the CRC-32 implementation once per process.
#include "sorbel/checksum/Crc32Engine.h"

namespace Sorbel
{
namespace Internal
{

uint32_t Crc32(uint32_t crc, const unsigned char* p, size_t n)
{
    return Crc32Slice16(crc, p, n);
}

}  // namespace Internal
}  // namespace Sorbel
