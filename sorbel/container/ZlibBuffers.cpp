/*
 * Thin wrappers over zlib's compress2 and uncompress that report 1 for success and 0 for a bad
 * pointer or any zlib error. The default-level Compress forwards to the level form, and
 * CompressLen gives a size for the output buffer.
 */
#include <zlib.h>

#include "sorbel/Container.h"

namespace Sorbel
{

unsigned long CompressLen(unsigned long n)
{
    // For n = 65536 this is 65536 + 16 + 4 + 0 + 13 = 65569 bytes.
    return n + (n >> 12) + (n >> 14) + (n >> 25) + 13;
}

int Compress(const unsigned char* src, unsigned long srcLen, unsigned char* dst, unsigned long* dstLen)
{
    return Compress(Z_DEFAULT_COMPRESSION, src, srcLen, dst, dstLen);
}

int Compress(int level, const unsigned char* src, unsigned long srcLen, unsigned char* dst,
             unsigned long* dstLen)
{
    // A null src is accepted only with srcLen 0; *dstLen goes in as dst's capacity and comes back
    // as the bytes written.
    if (dst == nullptr || dstLen == nullptr || (src == nullptr && srcLen > 0))
        return 0;
    return compress2(dst, dstLen, src, srcLen, level) == Z_OK ? 1 : 0;
}

int Uncompress(const unsigned char* src, unsigned long srcLen, unsigned char* dst, unsigned long* dstLen)
{
    // Unlike Compress, a null src is refused even when srcLen is 0.
    if (dst == nullptr || dstLen == nullptr || src == nullptr)
        return 0;
    return uncompress(dst, dstLen, src, srcLen) == Z_OK ? 1 : 0;
}

}  // namespace Sorbel
