/*
 * TEA blocks are loaded as two big-endian words, run through the inline word routines and stored
 * back in place, while XTEA works on caller-supplied words with its own 32-cycle loops.
 */
#include "sorbel/cipher/BlockCiphers.h"

namespace Sorbel
{
namespace Internal
{

namespace
{

constexpr uint32_t kDelta = 0x9E3779B9u;

}  // namespace

TeaKey LoadTeaKey(const unsigned char* key)
{
    return TeaKey{{LoadBe32(key), LoadBe32(key + 4), LoadBe32(key + 8), LoadBe32(key + 12)}};
}

void TeaEncryptBlock(const TeaKey& key, unsigned char block[8])
{
    uint32_t y = LoadBe32(block), z = LoadBe32(block + 4);
    TeaEncryptWords(key, y, z);
    StoreBe32(block, y);
    StoreBe32(block + 4, z);
}

void TeaDecryptBlock(const TeaKey& key, unsigned char block[8])
{
    uint32_t y = LoadBe32(block), z = LoadBe32(block + 4);
    TeaDecryptWords(key, y, z);
    StoreBe32(block, y);
    StoreBe32(block + 4, z);
}

void XteaEncrypt(const unsigned key[4], uint32_t& a, uint32_t& b)
{
    uint32_t v0 = a, v1 = b, sum = 0;
    for (int i = 0; i < 32; ++i)
    {
        // Each cycle mixes v0 with the key word chosen by sum's low two bits before delta is
        // added, then v1 with the word chosen by bits 11 and 12 after it.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    a = v0;
    b = v1;
}

void XteaDecrypt(const unsigned key[4], uint32_t& a, uint32_t& b)
{
    // Starts from the sum after 32 cycles, wrapping mod 2^32, and undoes each half-step in reverse
    // order, v1 first.
    uint32_t v0 = a, v1 = b, sum = kDelta * 32u;
    for (int i = 0; i < 32; ++i)
    {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    a = v0;
    b = v1;
}

}  // namespace Internal
}  // namespace Sorbel
