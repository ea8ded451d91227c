// TEA in the library's padded chaining mode: each cipher block also depends on the previous cipher
// block and the previous TEA input, and a random header hides the pad count.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sorbel/Cipher.h"
#include "sorbel/cipher/BlockCiphers.h"

namespace Sorbel
{

int TEAEncryptLen(int n)
{
    if (n < 0 || n > INT_MAX - 17)
        return 0;
    return (n + 10 + 7) & ~7;
}

int TEAEncrypt(const unsigned char* in, int inLen, const unsigned char* key, unsigned char* out, int* outLen)
{
    if (key == nullptr || out == nullptr || outLen == nullptr || inLen < 0 || (in == nullptr && inLen > 0))
        return 0;
    const int total = TEAEncryptLen(inLen);
    if (total == 0 || *outLen < total)
        return 0;  // without this a short buffer would be overrun by up to 17 bytes

    const Internal::TeaKey k = Internal::LoadTeaKey(key);
    const int pad = (8 - ((inLen + 10) % 8)) % 8;
    const int dataStart = 3 + pad;
    const int dataEnd = dataStart + inLen;  // then seven zero bytes up to `total`

    // Random filler comes from the C runtime's generator, in stream order: header, pad, salt.
    unsigned char head[10];
    head[0] = static_cast<unsigned char>((std::rand() & 0xF8) | pad);
    for (int i = 1; i < dataStart; ++i) head[i] = static_cast<unsigned char>(std::rand() & 0xFF);

    uint32_t prevCy = 0, prevCz = 0, prevXy = 0, prevXz = 0;
    for (int off = 0; off < total; off += 8)
    {
        unsigned char block[8] = {0};
        if (off < dataStart)
            std::memcpy(block, head + off, static_cast<size_t>(std::min(8, dataStart - off)));
        const int lo = std::max(off, dataStart), hi = std::min(off + 8, dataEnd);
        if (lo < hi)
            std::memcpy(block + (lo - off), in + (lo - dataStart), static_cast<size_t>(hi - lo));
        // X_i = P_i ^ C_(i-1); C_i = TEA(X_i) ^ X_(i-1).
        const uint32_t xy = Internal::LoadBe32(block) ^ prevCy;
        const uint32_t xz = Internal::LoadBe32(block + 4) ^ prevCz;
        uint32_t cy = xy, cz = xz;
        Internal::TeaEncryptWords(k, cy, cz);
        cy ^= prevXy;
        cz ^= prevXz;
        Internal::StoreBe32(out + off, cy);
        Internal::StoreBe32(out + off + 4, cz);
        prevCy = cy, prevCz = cz, prevXy = xy, prevXz = xz;
    }
    *outLen = total;
    return 1;
}

int TEADecrypt(const unsigned char* in, int inLen, const unsigned char* key, unsigned char* out, int* outLen)
{
    if (in == nullptr || key == nullptr || outLen == nullptr)
        return 0;
    if (inLen % 8 != 0 || inLen < 16)
        return 0;
    const Internal::TeaKey k = Internal::LoadTeaKey(key);

    uint32_t xy = Internal::LoadBe32(in), xz = Internal::LoadBe32(in + 4);
    Internal::TeaDecryptWords(k, xy, xz);
    const int pad = static_cast<int>(xy >> 24) & 7;
    const int n = inLen - pad - 10;
    if (n < 0 || *outLen < n || (out == nullptr && n > 0))
        return 0;
    *outLen = n;

    // The stream is exactly inLen bytes (1 + pad + 2 header bytes, n data bytes, 7 zero bytes), so
    // walking the cipher blocks never leaves `in`. X_i = TEAinv(C_i ^ X_(i-1)); P_i = X_i ^ C_(i-1).
    const int dataStart = 3 + pad;
    const int dataEnd = dataStart + n;
    uint32_t prevCy = 0, prevCz = 0;
    for (int off = 0;;)
    {
        unsigned char plain[8];
        Internal::StoreBe32(plain, xy ^ prevCy);
        Internal::StoreBe32(plain + 4, xz ^ prevCz);
        const int lo = std::max(off, dataStart), hi = std::min(off + 8, dataEnd);
        if (lo < hi)
            std::memcpy(out + (lo - dataStart), plain + (lo - off), static_cast<size_t>(hi - lo));
        for (int j = std::max(off, dataEnd); j < off + 8; ++j)
            if (plain[j - off] != 0)
                return 0;
        prevCy = Internal::LoadBe32(in + off);
        prevCz = Internal::LoadBe32(in + off + 4);
        off += 8;
        if (off >= inLen)
            break;
        xy ^= Internal::LoadBe32(in + off);
        xz ^= Internal::LoadBe32(in + off + 4);
        Internal::TeaDecryptWords(k, xy, xz);
    }
    return 1;
}

}  // namespace Sorbel
