// XTEA-CBC record format: [IV][data blocks][last block with padding][check block]. The check block
// carries the 64-bit sum of every plain block, so a wrong key or damaged stream is detected.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sorbel/Cipher.h"
#include "sorbel/cipher/BlockCiphers.h"
#include "sorbel/internal/SystemRandom.h"

namespace Sorbel
{

namespace
{

inline uint64_t Load64(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);  // little-endian host: a + b * 2^32
    return v;
}

inline void Store64(char* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

inline uint64_t Enc(const unsigned key[4], uint64_t v)
{
    uint32_t a = static_cast<uint32_t>(v), b = static_cast<uint32_t>(v >> 32);
    Internal::XteaEncrypt(key, a, b);
    return uint64_t(a) | (uint64_t(b) << 32);
}

inline uint64_t Dec(const unsigned key[4], uint64_t v)
{
    uint32_t a = static_cast<uint32_t>(v), b = static_cast<uint32_t>(v >> 32);
    Internal::XteaDecrypt(key, a, b);
    return uint64_t(a) | (uint64_t(b) << 32);
}

// The initial block comes from the kernel: a clock-seeded generator would make it guessable.
uint64_t RandomIv()
{
    uint64_t iv = 0;
    if (!Internal::FillRandom(&iv, sizeof iv))
    {
        // getrandom() has been in every kernel this runs on; should it still fail, an address- and
        // clock-derived value keeps the format valid (the IV only needs to vary, not stay secret).
        iv = reinterpret_cast<uintptr_t>(&iv) ^ (uint64_t(time(nullptr)) << 20);
    }
    return iv;
}

}  // namespace

void XteaCbcEncrypt(std::string& out, const std::string& in, const unsigned key[4])
{
    const size_t n = in.size();
    const size_t full = n / 8;
    const size_t t = n % 8;
    out.resize((n & ~size_t(7)) + 24);
    char* o = &out[0];
    const char* p = in.data();

    const uint64_t iv = RandomIv();
    uint64_t sum = iv;
    uint64_t c = Enc(key, iv);
    Store64(o, c);
    o += 8;
    for (size_t i = 0; i < full; ++i, p += 8, o += 8)
    {
        const uint64_t block = Load64(p);
        sum += block;
        c = Enc(key, block ^ c);
        Store64(o, c);
    }
    char lastBytes[8];
    std::memset(lastBytes, static_cast<int>(8 - t), 8);
    if (t > 0)
        std::memcpy(lastBytes, p, t);
    const uint64_t last = Load64(lastBytes);
    c = Enc(key, last ^ c);
    Store64(o, c);
    o += 8;
    sum += last;
    Store64(o, Enc(key, sum ^ c));
}

bool XteaCbcDecrypt(std::string& out, const std::string& in, const unsigned key[4])
{
    const size_t len = in.size();
    if (len % 8 != 0 || len < 24)
        return false;
    const char* c = in.data();
    const size_t blocks = len / 8;  // C0 .. C(blocks-1); the last one is the check block
    auto cipherAt = [&](size_t i) { return Load64(c + 8 * i); };

    const uint64_t cLast = cipherAt(blocks - 2);
    uint64_t sum = Dec(key, cipherAt(blocks - 1)) ^ cLast;

    out.resize(len - 16);
    const uint64_t last = Dec(key, cLast) ^ cipherAt(blocks - 3);
    Store64(&out[len - 24], last);
    const unsigned v = static_cast<unsigned>(last >> 56);
    if (v < 1 || v > 8)
        return false;
    for (unsigned i = 1; i < v; ++i)
        if (static_cast<unsigned>((last >> (8 * (7 - i))) & 0xFF) != v)
            return false;
    out.resize(len - 16 - v);
    sum -= last;

    // Full data blocks are C1 .. C(blocks-3), each deciphered on its own; four at a time first.
    const size_t full = blocks - 3;
    size_t i = 1;
    for (; i + 3 <= full; i += 4)
    {
        uint32_t a[4], b[4];
        for (int l = 0; l < 4; ++l)
        {
            const uint64_t c = cipherAt(i + l);
            a[l] = static_cast<uint32_t>(c);
            b[l] = static_cast<uint32_t>(c >> 32);
        }
        Internal::XteaDecrypt4(key, a, b);
        for (int l = 0; l < 4; ++l)
        {
            const uint64_t plain = (uint64_t(a[l]) | (uint64_t(b[l]) << 32)) ^ cipherAt(i + l - 1);
            Store64(&out[8 * (i + l - 1)], plain);
            sum -= plain;
        }
    }
    for (; i <= full; ++i)
    {
        const uint64_t plain = Dec(key, cipherAt(i)) ^ cipherAt(i - 1);
        Store64(&out[8 * (i - 1)], plain);
        sum -= plain;
    }
    return sum == Dec(key, cipherAt(0));
}

void GenerateRandomXteaKey(unsigned (&key)[4])
{
    // Keys come from the kernel rather than the clock-seeded engine, whose sequence anyone who knows
    // the start time can replay. Each 16-bit half keeps the 1..65534 range of earlier keys.
    uint32_t raw[8];
    if (!Internal::FillRandom(raw, sizeof raw))
        std::abort();  // no safe fallback for key material
    uint32_t h[8];
    for (int i = 0; i < 8; ++i) h[i] = (raw[i] % 65534u) + 1u;
    for (int i = 0; i < 4; ++i) key[i] = h[2 * i] + h[2 * i + 1] * 65536u;
}

void XteaEncryptBlock(const unsigned key[4], unsigned& a, unsigned& b)
{
    uint32_t v0 = a, v1 = b;
    Internal::XteaEncrypt(key, v0, v1);
    a = v0;
    b = v1;
}

}  // namespace Sorbel
