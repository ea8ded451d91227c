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

// In place on 8 bytes.
void TeaEncryptBlock(const TeaKey& key, unsigned char block[8]);
void TeaDecryptBlock(const TeaKey& key, unsigned char block[8]);

// On the two words of a block (a = bytes 0-3, b = bytes 4-7, little-endian).
void XteaEncrypt(const unsigned key[4], uint32_t& a, uint32_t& b);
void XteaDecrypt(const unsigned key[4], uint32_t& a, uint32_t& b);

}  // namespace Internal
}  // namespace Sorbel
