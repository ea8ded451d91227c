#include "sorbel/cipher/BlockCiphers.h"

namespace Sorbel
{
namespace Internal
{

namespace
{

constexpr uint32_t kDelta = 0x9E3779B9u;

inline uint32_t LoadBe(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBe(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace

TeaKey LoadTeaKey(const unsigned char* key)
{
    return TeaKey{{LoadBe(key), LoadBe(key + 4), LoadBe(key + 8), LoadBe(key + 12)}};
}

void TeaEncryptBlock(const TeaKey& key, unsigned char block[8])
{
    uint32_t y = LoadBe(block), z = LoadBe(block + 4), sum = 0;
    const uint32_t k0 = key.k[0], k1 = key.k[1], k2 = key.k[2], k3 = key.k[3];
    for (int i = 0; i < 16; ++i)
    {
        sum += kDelta;
        y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    }
    StoreBe(block, y);
    StoreBe(block + 4, z);
}

void TeaDecryptBlock(const TeaKey& key, unsigned char block[8])
{
    uint32_t y = LoadBe(block), z = LoadBe(block + 4), sum = kDelta * 16u;
    const uint32_t k0 = key.k[0], k1 = key.k[1], k2 = key.k[2], k3 = key.k[3];
    for (int i = 0; i < 16; ++i)
    {
        z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
        y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        sum -= kDelta;
    }
    StoreBe(block, y);
    StoreBe(block + 4, z);
}

void XteaEncrypt(const unsigned key[4], uint32_t& a, uint32_t& b)
{
    uint32_t v0 = a, v1 = b, sum = 0;
    for (int i = 0; i < 32; ++i)
    {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    a = v0;
    b = v1;
}

void XteaDecrypt(const unsigned key[4], uint32_t& a, uint32_t& b)
{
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
