// Buffer forms of the container writer and reader.
#include "sorbel/Container.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "sorbel/Checksum.h"
#include "sorbel/Cipher.h"
#include "sorbel/container/ContainerFormat.h"
#include "sorbel/container/ContainerKey.h"

namespace Sorbel
{

namespace Internal
{

// Reports container failures by printing the text and a newline to standard output; every failure
// path below calls it before returning false.
void ContainerMessage(const char* text)
{
    std::cout << text << std::endl;
}

}  // namespace Internal

namespace
{

using Internal::ContainerMessage;

// Header fields are little-endian 32-bit values built byte by byte, so the format does not depend
// on host byte order.
inline uint32_t Load32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Store32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

// Compresses the input with zlib, enciphers the compressed bytes with TEA under the container key,
// and prefixes a header; on success *out owns a new[] buffer of header plus body.
bool CompressAndTEAEncrypt(const unsigned char* in, int len, unsigned char** out, int* outLen)
{
    if (in == nullptr || out == nullptr || len <= Internal::kContainerHeaderSize)
        return false;

    // compLen enters as the scratch capacity from CompressLen, and compress2 replaces it with the
    // bytes actually written.
    unsigned long compLen = CompressLen(static_cast<unsigned long>(len));
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[compLen]);
    if (!scratch ||
        compress2(scratch.get(), &compLen, in, static_cast<uLong>(len), Z_DEFAULT_COMPRESSION) != Z_OK)
    {
        ContainerMessage("Failed to compress file");
        return false;
    }
    // TEAEncryptLen gives 0 on overflow and otherwise rounds n + 10 up to a multiple of 8, so 100
    // compressed bytes become a 112-byte body.
    const int bodyLen =
        compLen <= static_cast<unsigned long>(INT_MAX) ? TEAEncryptLen(static_cast<int>(compLen)) : 0;
    if (bodyLen == 0 || bodyLen > INT_MAX - Internal::kContainerHeaderSize)
    {
        ContainerMessage("Failed to compress file");
        return false;
    }
    const int total = Internal::kContainerHeaderSize + bodyLen;
    unsigned char* result = new (std::nothrow) unsigned char[static_cast<size_t>(total)];
    if (result == nullptr)
    {
        ContainerMessage("Failed to compress file");
        return false;
    }
    int written = bodyLen;
    TEAEncrypt(scratch.get(), static_cast<int>(compLen), Internal::ContainerKey(),
               result + Internal::kContainerHeaderSize, &written);
    // Header layout: magic at 0, plain length at 4, compressed length at 8, checksum of the plain
    // input at 12.
    Store32(result, Internal::kContainerMagic);
    Store32(result + 4, static_cast<uint32_t>(len));
    Store32(result + 8, static_cast<uint32_t>(compLen));
    Store32(result + 12, static_cast<uint32_t>(QMCRC32(in, static_cast<unsigned long>(len), 0)));
    *out = result;
    if (outLen != nullptr)
        *outLen = total;
    return true;
}

// Reverses CompressAndTEAEncrypt: checks the header against the body size, deciphers, inflates to
// exactly the stated length and compares the checksum; *out then owns a new[] buffer of plainLen
// bytes.
bool TEADecryptAndUncompress(const unsigned char* in, int len, unsigned char** out, int* outLen)
{
    if (in == nullptr || out == nullptr || len <= Internal::kContainerHeaderSize)
        return false;
    const uint32_t magic = Load32(in);
    const uint32_t plainLen = Load32(in + 4);
    const uint32_t compLen = Load32(in + 8);
    const uint32_t crc = Load32(in + 12);
    // A zero length in either field is rejected and reported like a wrong magic.
    if (magic != Internal::kContainerMagic || compLen == 0 || plainLen == 0)
    {
        ContainerMessage("Magic num in file doesn't match");
        return false;
    }

    // The body must be exactly the enciphered compressed length: a damaged header would otherwise ask
    // for buffers sized by whatever its fields hold.
    const int bodyLen = len - Internal::kContainerHeaderSize;
    if (compLen > static_cast<uint32_t>(INT_MAX) || TEAEncryptLen(static_cast<int>(compLen)) != bodyLen)
    {
        ContainerMessage("Failed to decrypt file");
        return false;
    }
    // Deflate cannot expand more than about 1032 to 1: a larger claim is damage. Checked here, before
    // any buffer is allocated, and reported as the inflating step that it would make fail.
    if (plainLen > static_cast<uint32_t>(INT_MAX) ||
        static_cast<uint64_t>(plainLen) > (static_cast<uint64_t>(compLen) + 1) * Internal::kMaxInflateRatio)
    {
        ContainerMessage("Failed to uncompress file");
        return false;
    }
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[compLen]);
    // TEADecrypt treats decLen as capacity and then sets it to the recovered length, which must
    // equal compLen exactly.
    int decLen = static_cast<int>(compLen);
    if (!scratch ||
        TEADecrypt(in + Internal::kContainerHeaderSize, bodyLen, Internal::ContainerKey(), scratch.get(),
                   &decLen) != 1 ||
        decLen != static_cast<int>(compLen))
    {
        ContainerMessage("Failed to decrypt file");
        return false;
    }

    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[plainLen]);
    // inflated starts as plain's capacity; uncompress sets it to the bytes produced, and anything
    // short of plainLen counts as damage.
    uLongf inflated = plainLen;
    if (!plain || uncompress(plain.get(), &inflated, scratch.get(), compLen) != Z_OK || inflated != plainLen)
    {
        ContainerMessage("Failed to uncompress file");
        return false;
    }
    // Recomputed over the inflated bytes, this catches damage that still inflated cleanly.
    if (static_cast<uint32_t>(QMCRC32(plain.get(), plainLen, 0)) != crc)
    {
        ContainerMessage("checksum doesn't match");
        return false;
    }
    *out = plain.release();
    if (outLen != nullptr)
        *outLen = static_cast<int>(plainLen);
    return true;
}

}  // namespace Sorbel
