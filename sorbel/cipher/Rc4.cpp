/*
 * Runs RC4 over a byte buffer: the key schedules a 256-byte permutation, each input byte is XORed
 * with the next keystream byte, and decryption is the same call.
 */
#include "sorbel/Cipher.h"

namespace Sorbel
{

int RC4Encrypt(unsigned char* key, int keyLen, unsigned char* out, int outCap, const unsigned char* in,
               int inLen)
{
    // Rejects null pointers, non-positive lengths and an output smaller than the input, returning
    // 0.
    if (key == nullptr || keyLen <= 0 || in == nullptr || out == nullptr || outCap <= 0 || inLen <= 0 ||
        outCap < inLen)
        return 0;
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i)
    {
        // The key bytes repeat cyclically; a 5-byte key supplies byte i % 5 at step i.
        j = (j + s[i] + key[i % keyLen]) & 0xFF;
        const unsigned char tmp = s[i];
        s[i] = s[j];
        s[j] = tmp;
    }
    unsigned i = 0;
    j = 0;
    for (int n = 0; n < inLen; ++n)
    {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        const unsigned char tmp = s[i];
        s[i] = s[j];
        s[j] = tmp;
        out[n] = static_cast<unsigned char>(in[n] ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return 1;
}

int RC4Decrypt(unsigned char* key, int keyLen, unsigned char* out, int outCap, const unsigned char* in,
               int inLen)
{
    return RC4Encrypt(key, keyLen, out, outCap, in, inLen);
}

}  // namespace Sorbel
