#pragma once
// The compressed and enciphered container (16-byte header: magic 0xE3C5540A, uncompressed length,
// compressed length, CRC-32; then the zlib stream in the TEA chaining mode), and zlib buffer helpers.
// Buffers handed out are allocated with new unsigned char[] and freed by the caller with delete[].
#include "sorbel/sorbel_export.h"

namespace Sorbel
{

// Packs len (17 or more) bytes. True with *out = a new container and, when outLen is not null,
// *outLen = its length. Refusals and failures leave *out and *outLen untouched.
SORBEL_API bool CompressAndTEAEncrypt(const unsigned char* in, int len, unsigned char** out, int* outLen);

// Unpacks a container. True with *out = a new buffer of the unpacked bytes and, when outLen is not null,
// *outLen = their number. Header lengths are checked against the input before anything is allocated.
SORBEL_API bool TEADecryptAndUncompress(const unsigned char* in, int len, unsigned char** out, int* outLen);

// File-to-file forms; the destination is replaced atomically and only on success.
SORBEL_API bool CompressAndTEAEncryptToFile(const wchar_t* source, const wchar_t* destination);
SORBEL_API bool TEADecryptAndUncompressToFile(const wchar_t* source, const wchar_t* destination);

// zlib's compressBound: the largest size compressing n bytes can give.
SORBEL_API unsigned long CompressLen(unsigned long n);

// zlib compress2 at the default level (or `level`, -1 or 0..9); *dstLen is the capacity on entry and the
// compressed size on return. 1 on success, else 0.
SORBEL_API int Compress(const unsigned char* src, unsigned long srcLen, unsigned char* dst,
                        unsigned long* dstLen);
SORBEL_API int Compress(int level, const unsigned char* src, unsigned long srcLen, unsigned char* dst,
                        unsigned long* dstLen);

// zlib uncompress; *dstLen is the capacity on entry and the size on return. 1 on success, else 0.
SORBEL_API int Uncompress(const unsigned char* src, unsigned long srcLen, unsigned char* dst,
                          unsigned long* dstLen);

}  // namespace Sorbel
