/*
 * Hashes with MD5 in one streaming context. Update sends whole 64-byte blocks straight to __Blocks
 * and keeps any remainder in tail_, while bytes_ counts every byte fed. Final pads through Update
 * itself, writes the state words out as the digest and calls Reset, so one object can hash message
 * after message.
 */
#include "sorbel/checksum/Md5Core.h"

#include <cstring>

namespace Sorbel
{
namespace Internal
{

namespace
{

// Callers pass only shifts from 4 to 23, so both shift counts stay below 32 and neither is
// undefined.
inline uint32_t Rotl(uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// F, G, H and I in forms with the shortest dependency on b, the word computed last; the message word
// and constant are added first, off that path. Results equal RFC 1321's.
#define MD5_STEP_F(a, b, c, d, k, s, t) a = b + Rotl((a + m[k] + (t)) + ((d) ^ ((b) & ((c) ^ (d)))), s)
// G: (b AND d) and (c AND NOT d) share no bits, so they may be added separately.
#define MD5_STEP_G(a, b, c, d, k, s, t) a = b + Rotl((a + m[k] + (t) + ((c) & ~(d))) + ((b) & (d)), s)
#define MD5_STEP_H(a, b, c, d, k, s, t) a = b + Rotl((a + m[k] + (t)) + ((b) ^ (c) ^ (d)), s)
#define MD5_STEP_I(a, b, c, d, k, s, t) a = b + Rotl((a + m[k] + (t)) + ((c) ^ ((b) | ~(d))), s)

}  // namespace

// Loads the MD5 initial chaining words and empties the byte count and tail; the constructor and
// Final both rely on this.
void CMd5::Reset()
{
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    bytes_ = 0;
    tailLen_ = 0;
}

// Compresses `blocks` consecutive 64-byte blocks from p, keeping the chaining words in locals for
// the whole run and writing them back to state_ once.
void CMd5::__Blocks(const unsigned char* p, size_t blocks)
{
    uint32_t a0 = state_[0], b0 = state_[1], c0 = state_[2], d0 = state_[3];
    while (blocks--)
    {
        uint32_t m[16];
        std::memcpy(m, p, 64);  // little-endian host: the message words as RFC 1321 reads them
        uint32_t a = a0, b = b0, c = c0, d = d0;

        // Round one takes message words 0 to 15 in order; each step rotates the roles of a, b, c
        // and d instead of moving values.
        MD5_STEP_F(a, b, c, d, 0, 7, 0xd76aa478u);
        MD5_STEP_F(d, a, b, c, 1, 12, 0xe8c7b756u);
        MD5_STEP_F(c, d, a, b, 2, 17, 0x242070dbu);
        MD5_STEP_F(b, c, d, a, 3, 22, 0xc1bdceeeu);
        MD5_STEP_F(a, b, c, d, 4, 7, 0xf57c0fafu);
        MD5_STEP_F(d, a, b, c, 5, 12, 0x4787c62au);
        MD5_STEP_F(c, d, a, b, 6, 17, 0xa8304613u);
        MD5_STEP_F(b, c, d, a, 7, 22, 0xfd469501u);
        MD5_STEP_F(a, b, c, d, 8, 7, 0x698098d8u);
        MD5_STEP_F(d, a, b, c, 9, 12, 0x8b44f7afu);
        MD5_STEP_F(c, d, a, b, 10, 17, 0xffff5bb1u);
        MD5_STEP_F(b, c, d, a, 11, 22, 0x895cd7beu);
        MD5_STEP_F(a, b, c, d, 12, 7, 0x6b901122u);
        MD5_STEP_F(d, a, b, c, 13, 12, 0xfd987193u);
        MD5_STEP_F(c, d, a, b, 14, 17, 0xa679438eu);
        MD5_STEP_F(b, c, d, a, 15, 22, 0x49b40821u);

        // Round two takes word (1 + 5i) mod 16 at step i: 1, 6, 11, 0 and so on.
        MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562u);
        MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340u);
        MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51u);
        MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aau);
        MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105du);
        MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453u);
        MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681u);
        MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8u);
        MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6u);
        MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6u);
        MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87u);
        MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14edu);
        MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905u);
        MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8u);
        MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9u);
        MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8au);

        // Round three takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
        MD5_STEP_H(a, b, c, d, 5, 4, 0xfffa3942u);
        MD5_STEP_H(d, a, b, c, 8, 11, 0x8771f681u);
        MD5_STEP_H(c, d, a, b, 11, 16, 0x6d9d6122u);
        MD5_STEP_H(b, c, d, a, 14, 23, 0xfde5380cu);
        MD5_STEP_H(a, b, c, d, 1, 4, 0xa4beea44u);
        MD5_STEP_H(d, a, b, c, 4, 11, 0x4bdecfa9u);
        MD5_STEP_H(c, d, a, b, 7, 16, 0xf6bb4b60u);
        MD5_STEP_H(b, c, d, a, 10, 23, 0xbebfbc70u);
        MD5_STEP_H(a, b, c, d, 13, 4, 0x289b7ec6u);
        MD5_STEP_H(d, a, b, c, 0, 11, 0xeaa127fau);
        MD5_STEP_H(c, d, a, b, 3, 16, 0xd4ef3085u);
        MD5_STEP_H(b, c, d, a, 6, 23, 0x04881d05u);
        MD5_STEP_H(a, b, c, d, 9, 4, 0xd9d4d039u);
        MD5_STEP_H(d, a, b, c, 12, 11, 0xe6db99e5u);
        MD5_STEP_H(c, d, a, b, 15, 16, 0x1fa27cf8u);
        MD5_STEP_H(b, c, d, a, 2, 23, 0xc4ac5665u);

        // Round four takes word 7i mod 16: 0, 7, 14, 5 and so on.
        MD5_STEP_I(a, b, c, d, 0, 6, 0xf4292244u);
        MD5_STEP_I(d, a, b, c, 7, 10, 0x432aff97u);
        MD5_STEP_I(c, d, a, b, 14, 15, 0xab9423a7u);
        MD5_STEP_I(b, c, d, a, 5, 21, 0xfc93a039u);
        MD5_STEP_I(a, b, c, d, 12, 6, 0x655b59c3u);
        MD5_STEP_I(d, a, b, c, 3, 10, 0x8f0ccc92u);
        MD5_STEP_I(c, d, a, b, 10, 15, 0xffeff47du);
        MD5_STEP_I(b, c, d, a, 1, 21, 0x85845dd1u);
        MD5_STEP_I(a, b, c, d, 8, 6, 0x6fa87e4fu);
        MD5_STEP_I(d, a, b, c, 15, 10, 0xfe2ce6e0u);
        MD5_STEP_I(c, d, a, b, 6, 15, 0xa3014314u);
        MD5_STEP_I(b, c, d, a, 13, 21, 0x4e0811a1u);
        MD5_STEP_I(a, b, c, d, 4, 6, 0xf7537e82u);
        MD5_STEP_I(d, a, b, c, 11, 10, 0xbd3af235u);
        MD5_STEP_I(c, d, a, b, 2, 15, 0x2ad7d2bbu);
        MD5_STEP_I(b, c, d, a, 9, 21, 0xeb86d391u);

        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
        p += 64;
    }
    state_[0] = a0;
    state_[1] = b0;
    state_[2] = c0;
    state_[3] = d0;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

// Counts the bytes, tops up a partial tail, hashes whole blocks directly from data and stores the
// leftover, so tailLen_ is always below 64 on return.
void CMd5::Update(const unsigned char* data, size_t len)
{
    bytes_ += len;
    if (tailLen_ > 0)
    {
        const size_t take = len < 64 - tailLen_ ? len : 64 - tailLen_;
        std::memcpy(tail_ + tailLen_, data, take);
        tailLen_ += take;
        data += take;
        len -= take;
        // The tail is still short of 64 bytes, so all input is consumed and nothing can be hashed
        // yet.
        if (tailLen_ < 64)
            return;
        __Blocks(tail_, 1);
        tailLen_ = 0;
    }
    if (len >= 64)
    {
        __Blocks(data, len / 64);
        // Skips the bytes just hashed; for len 150 that is 128 bytes, which leaves 22 for the
        // tail.
        data += len & ~size_t(63);
        len &= 63;
    }
    if (len > 0)
    {
        std::memcpy(tail_, data, len);
        tailLen_ = len;
    }
}

void CMd5::Final(unsigned char digest[16])
{
    // Taken before padding, because the Update calls below also add to bytes_.
    const uint64_t bits = bytes_ * 8;
    unsigned char pad[72] = {0x80};
    // Brings the tail to 56 mod 64 before the 8 length bytes: a tail of 10 gets 46 bytes (one
    // block), a tail of 60 gets 60 (two blocks); at most 64 pad bytes are needed.
    const size_t padLen = (tailLen_ < 56) ? 56 - tailLen_ : 120 - tailLen_;
    Update(pad, padLen);
    unsigned char lenBytes[8];
    for (int i = 0; i < 8; ++i) lenBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(lenBytes, 8);
    // Each state word is written lowest byte first, state_[0] into digest bytes 0 to 3.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
    // Leaves the context ready for a new message.
    Reset();
}

}  // namespace Internal
}  // namespace Sorbel
