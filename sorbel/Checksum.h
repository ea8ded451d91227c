#pragma once
// Checksums, hexadecimal text, MD5 digests and the process-wide random numbers of libsorbel.
// Everything here is a free function; nothing throws.
#include <string>

#include "sorbel/sorbel_export.h"

namespace Sorbel
{

// Standard CRC-32 (zlib's crc32): continues from `crc`; start new data with 0. Only the low 32 bits
// of `crc` are used and only the low 32 bits of the result can be non-zero. A null or empty buffer
// returns `crc` unchanged.
SORBEL_API unsigned long QMCRC32(const unsigned char* data, unsigned long len, unsigned long crc);

// CRC-32 of a whole file continued from `crc`; 0 for a missing or empty file, a null or empty path and
// on any read error.
SORBEL_API unsigned long QMCRC32(const wchar_t* path, unsigned long crc);

// Two characters per byte, high half first; lower-case alphabet when `lower` is true.
SORBEL_API std::string HexEncode(const char* data, int len, bool lower);

// Decodes `len` characters into `out` (room for (len + 1) / 2 bytes). False at the first character
// that is not a hex digit, or for an odd length; bytes decoded before that stay written.
SORBEL_API bool HexDecode(const char* hex, int len, char* out);

// MD5 of a buffer into md5[16]: 1, or 0 when a pointer is null or len is 0 or less.
SORBEL_API int GetBufferMd5(unsigned char* data, int len, unsigned char* md5);

// MD5 of a file's content into md5[16]: 1, or 0 when the path is null, names a reserved device
// (CON, NUL, COM1, ...), cannot be opened or cannot be read to its end.
SORBEL_API int GetFileMd5(const wchar_t* path, unsigned char* md5);
SORBEL_API int GetFileMd5W(const wchar_t* path, unsigned char* md5);
// Narrow paths are UTF-8.
SORBEL_API int GetFileMd5A(const char* path, unsigned char* md5);

// As GetFileMd5 with the 32-character lower-case digest text; on failure the text is emptied.
SORBEL_API int GetFileMd5StringA(const char* path, std::string& text);
SORBEL_API int GetFileMd5StringW(const wchar_t* path, std::wstring& text);

// Writes the 32 lower-case hex characters of md5[16] and a terminating 0 into out[33]; does nothing
// when either pointer is null.
SORBEL_API void Md5ToString(const unsigned char* md5, wchar_t* out);
SORBEL_API void Md5ToStringW(const unsigned char* md5, wchar_t* out);
SORBEL_API void Md5ToStringA(const unsigned char* md5, char* out);

// Reads 16 bytes from up to 32 characters of base-36-style pairs ("ff" -> 255, "0g" -> 16). Stops at
// the text's terminating 0: bytes with no characters left become 0. A null pointer does nothing.
SORBEL_API void StringToMd5(const wchar_t* text, unsigned char* md5);

// Next number from 0 to 0x7FFFFFFF of the process-wide engine, seeded once from the time in seconds,
// so processes started in the same second draw the same sequence. Not thread-safe: callers serialise.
SORBEL_API int rand();

}  // namespace Sorbel
