#pragma once
// Single-block TEA (16 rounds, big-endian words) and XTEA (32 cycles, little-endian words).
#include <cstdint>

namespace Sorbel
{
namespace Internal
{

struct TeaKey
{
    uint32_t k[4];
};

// Reads the four big-endian key words from 16 bytes.
TeaKey LoadTeaKey(const unsigned char* key);

// On the two big-endian words of a block, inline for the chaining loops.
inline void TeaEncryptWords(const TeaKey& key, uint32_t& y, uint32_t& z)
{
    const uint32_t k0 = key.k[0], k1 = key.k[1], k2 = key.k[2], k3 = key.k[3];
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i)
    {
        sum += 0x9E3779B9u;
        y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    }
}

inline void TeaDecryptWords(const TeaKey& key, uint32_t& y, uint32_t& z)
{
    const uint32_t k0 = key.k[0], k1 = key.k[1], k2 = key.k[2], k3 = key.k[3];
    uint32_t sum = 0xE3779B90u;  // 16 * delta
    for (int i = 0; i < 16; ++i)
    {
        z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
        y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        sum -= 0x9E3779B9u;
    }
}

inline uint32_t LoadBe32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// In place on 8 bytes.
void TeaEncryptBlock(const TeaKey& key, unsigned char block[8]);
void TeaDecryptBlock(const TeaKey& key, unsigned char block[8]);

// On the two words of a block (a = bytes 0-3, b = bytes 4-7, little-endian).
void XteaEncrypt(const unsigned key[4], uint32_t& a, uint32_t& b);
void XteaDecrypt(const unsigned key[4], uint32_t& a, uint32_t& b);

// Four independent blocks at once (CBC decryption has no chain between blocks); the lanes share the
// round schedule, so the compiler can keep them in vector registers.
inline void XteaDecrypt4(const unsigned key[4], uint32_t a[4], uint32_t b[4])
{
    uint32_t sum = 0x9E3779B9u * 32u;
    for (int i = 0; i < 32; ++i)
    {
        const uint32_t kb = sum + key[(sum >> 11) & 3];
        for (int l = 0; l < 4; ++l) b[l] -= (((a[l] << 4) ^ (a[l] >> 5)) + a[l]) ^ kb;
        sum -= 0x9E3779B9u;
        const uint32_t ka = sum + key[sum & 3];
        for (int l = 0; l < 4; ++l) a[l] -= (((b[l] << 4) ^ (b[l] >> 5)) + b[l]) ^ ka;
    }
}

}  // namespace Internal
}  // namespace Sorbel
