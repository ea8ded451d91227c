#pragma once
// TEA in the library's padded chaining mode, XTEA-CBC with a check block, and RC4.
// Free functions; nothing throws.
#include <string>

#include "sorbel/sorbel_export.h"

namespace Sorbel
{

// Enciphered length of n data bytes: n + 10 rounded up to a multiple of 8; 0 when n is negative or
// the result would not fit an int.
SORBEL_API int TEAEncryptLen(int n);

// Enciphers inLen bytes under the 16-byte key. *outLen holds the capacity of out on entry and the
// enciphered length, TEAEncryptLen(inLen), on success. Returns 1, or 0 (nothing written) when a
// pointer is null, inLen is negative or the capacity is too small. Header, pad and salt bytes come
// from the C runtime's rand(), so srand() makes the output reproducible.
SORBEL_API int TEAEncrypt(const unsigned char* in, int inLen, const unsigned char* key, unsigned char* out,
                          int* outLen);

// Deciphers; *outLen holds the capacity of out on entry and the data length on return. Returns 1, or 0
// for a bad length, too small a capacity or damaged data (out may then hold partly deciphered bytes).
SORBEL_API int TEADecrypt(const unsigned char* in, int inLen, const unsigned char* key, unsigned char* out,
                          int* outLen);

// XTEA-CBC data of `in`: random first block, the data, a padding block and a check block;
// (in.size() AND NOT 7) + 24 bytes. `out` and `in` must be different strings.
SORBEL_API void XteaCbcEncrypt(std::string& out, const std::string& in, const unsigned key[4]);

// True with the deciphered bytes in `out` when `in` is well-formed XTEA-CBC data under `key`. On false
// `out` is untouched for a bad length and otherwise holds bytes the caller must discard.
SORBEL_API bool XteaCbcDecrypt(std::string& out, const std::string& in, const unsigned key[4]);

// One XTEA block (32 cycles) enciphered in place: `a` and `b` are the block's two 32-bit words
// (bytes 0-3 and 4-7, little-endian).
SORBEL_API void XteaEncryptBlock(const unsigned key[4], unsigned& a, unsigned& b);

// Fresh key from the kernel's random source; every 16-bit half lies in 1..65534.
SORBEL_API void GenerateRandomXteaKey(unsigned (&key)[4]);

// RC4 of inLen bytes into out (out may equal in). 1, or 0 with nothing written when a pointer is
// null, a length is not positive or outCap < inLen. Both names are the same operation.
SORBEL_API int RC4Encrypt(unsigned char* key, int keyLen, unsigned char* out, int outCap,
                          const unsigned char* in, int inLen);
SORBEL_API int RC4Decrypt(unsigned char* key, int keyLen, unsigned char* out, int outCap,
                          const unsigned char* in, int inLen);

}  // namespace Sorbel
