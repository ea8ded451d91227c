// TEA in the library's padded chaining mode: each cipher block also depends on the previous cipher
// block and the previous TEA input, and a random header hides the pad count.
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

    unsigned char prevC[8] = {0}, prevX[8] = {0}, block[8];
    int fill = 0;
    int written = 0;
    auto push = [&](unsigned char b)
    {
        block[fill++] = b;
        if (fill < 8)
            return;
        unsigned char x[8];
        for (int i = 0; i < 8; ++i) x[i] = block[i] ^ prevC[i];
        unsigned char c[8];
        std::memcpy(c, x, 8);
        Internal::TeaEncryptBlock(k, c);
        for (int i = 0; i < 8; ++i) c[i] ^= prevX[i];
        std::memcpy(out + written, c, 8);
        written += 8;
        std::memcpy(prevC, c, 8);
        std::memcpy(prevX, x, 8);
        fill = 0;
    };

    // Random filler comes from the C runtime's generator, in stream order: header, pad, salt.
    push(static_cast<unsigned char>((std::rand() & 0xF8) | pad));
    for (int i = 0; i < pad + 2; ++i) push(static_cast<unsigned char>(std::rand() & 0xFF));
    for (int i = 0; i < inLen; ++i) push(in[i]);
    for (int i = 0; i < 7; ++i) push(0);
    *outLen = written;
    return 1;
}

int TEADecrypt(const unsigned char* in, int inLen, const unsigned char* key, unsigned char* out, int* outLen)
{
    if (in == nullptr || key == nullptr || outLen == nullptr)
        return 0;
    if (inLen % 8 != 0 || inLen < 16)
        return 0;
    const Internal::TeaKey k = Internal::LoadTeaKey(key);

    unsigned char x[8];  // TEA input of the current block
    std::memcpy(x, in, 8);
    Internal::TeaDecryptBlock(k, x);
    const int pad = x[0] & 7;
    const int n = inLen - pad - 10;
    if (n < 0 || *outLen < n || (out == nullptr && n > 0))
        return 0;
    *outLen = n;

    const unsigned char* prevC = nullptr;  // C_(i-1); null stands for the zero block
    const unsigned char* curC = in;
    int blockPos = 0;  // offset of the current cipher block
    int pos = 0;       // index within the current block
    auto next = [&]() -> unsigned char
    {
        if (pos == 8)
        {
            // TEA input of the next block: TEAinv(C_(i+1) XOR X_i).
            const unsigned char* c = in + blockPos + 8;
            for (int i = 0; i < 8; ++i) x[i] ^= c[i];
            Internal::TeaDecryptBlock(k, x);
            prevC = curC;
            curC = c;
            blockPos += 8;
            pos = 0;
        }
        const unsigned char p = prevC ? static_cast<unsigned char>(x[pos] ^ prevC[pos]) : x[pos];
        ++pos;
        return p;
    };

    // The stream is exactly inLen bytes long (1 + pad + 2 + n + 7), so next() never runs past `in`.
    for (int i = 0; i < 1 + pad + 2; ++i) next();
    for (int i = 0; i < n; ++i) out[i] = next();
    for (int i = 0; i < 7; ++i)
        if (next() != 0)
            return 0;
    return 1;
}

}  // namespace Sorbel
