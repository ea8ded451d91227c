#pragma once
// Zip archive reader of libsorbel (PKWARE's format without zip64): lists and finds entries and
// extracts them to a file, a file descriptor or memory, inflating deflated data and deciphering the
// traditional PKWARE encryption. Results are the ZipResult codes; the most recent one is kept per
// process (with handles used on several threads at once, that of the call that ended last). A handle
// is used by one thread at a time; different handles may be used on different threads at once.
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{

// Opens the archive at `path` (null on failure; FormatZipMessageU(ZR_RECENT, ...) tells why).
SORBEL_API HZIP OpenZip(const wchar_t* path, const char* password, CZipFileTail* tail);
// Opens an archive held in memory; the block must stay valid until CloseZipU.
SORBEL_API HZIP OpenZip(void* buffer, unsigned length, const char* password, CZipFileTail* tail);
// Opens the archive that starts at the descriptor's current position; the descriptor stays the
// caller's. A descriptor that cannot seek gives ZR_SEEK.
SORBEL_API HZIP OpenZipHandle(int fd, const char* password, CZipFileTail* tail);

// Fills `entry` for entry `index`; index -1 reports the number of entries in entry->index.
SORBEL_API unsigned long GetZipItem(HZIP hz, int index, ZIPENTRY* entry);
// Finds the entry stored under `name` (ASCII letters folded when ignoreCase).
SORBEL_API unsigned long FindZipItem(HZIP hz, const wchar_t* name, bool ignoreCase, int* index,
                                     ZIPENTRY* entry);

// Extracts entry `index` to `path`, relative to the base folder unless absolute. A relative path that
// would lead outside the base folder is refused.
SORBEL_API unsigned long UnzipItem(HZIP hz, int index, const wchar_t* path);
// Writes entry `index` to the descriptor at its current position.
SORBEL_API unsigned long UnzipItemHandle(HZIP hz, int index, int fd);
// Extracts entry `index` into memory: ZR_MORE while the buffer was filled and more remains (call
// again with the same index to continue), ZR_OK when the entry is complete and verified.
SORBEL_API unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned length);

SORBEL_API unsigned long SetUnzipBaseDir(HZIP hz, const wchar_t* folder);
SORBEL_API unsigned long CloseZipU(HZIP hz);
SORBEL_API bool IsZipHandleU(HZIP hz);
// Text of `code` (ZR_RECENT: the reader's most recent result); returns the full text's length and
// copies at most length - 1 characters and a terminating 0.
SORBEL_API unsigned FormatZipMessageU(unsigned long code, wchar_t* buffer, unsigned length);

}  // namespace Sorbel
