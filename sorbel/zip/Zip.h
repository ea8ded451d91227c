#pragma once
// Zip archive writer of libsorbel (PKWARE's format without zip64): entries from files, descriptors,
// memory or as empty folders, deflated by the library's own encoder or stored, optionally enciphered
// with the traditional PKWARE encryption. Results are the ZipResult codes; the most recent one is kept
// per process (with handles used on several threads at once, that of the call that ended last). A
// handle is used by one thread at a time.
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{

// Creates or truncates the archive file at `path`.
SORBEL_API HZIP CreateZip(const wchar_t* path, const char* password);
// Writes into the caller's block of `capacity` bytes, or into a private anonymous mapping of that size
// when `buffer` is null. An archive can fill at most capacity - 1 bytes.
SORBEL_API HZIP CreateZip(void* buffer, unsigned capacity, const char* password);
// Writes at the descriptor's current position (a pipe works too); the descriptor stays the caller's.
SORBEL_API HZIP CreateZipHandle(int fd, const char* password);

SORBEL_API unsigned long ZipAdd(HZIP hz, const wchar_t* name, const wchar_t* sourcePath);
SORBEL_API unsigned long ZipAdd(HZIP hz, const wchar_t* name, void* buffer, unsigned length);
// A seekable descriptor is read from its start, one that cannot seek to its end; `length` is the
// expected size of the latter (0: unknown).
SORBEL_API unsigned long ZipAddHandle(HZIP hz, const wchar_t* name, int fd);
SORBEL_API unsigned long ZipAddHandle(HZIP hz, const wchar_t* name, int fd, unsigned length);
SORBEL_API unsigned long ZipAddFolder(HZIP hz, const wchar_t* name);

// Finishes the archive (once) and returns the memory block and the archive's size; the block stays
// the writer's until CloseZipZ. The result is the finishing result; ZR_NOTMMAP when not in memory.
SORBEL_API unsigned long ZipGetMemory(HZIP hz, void** buffer, unsigned long* length);
// Finishes the archive if not done and releases everything.
SORBEL_API unsigned long CloseZipZ(HZIP hz);
SORBEL_API bool IsZipHandleZ(HZIP hz);
SORBEL_API unsigned FormatZipMessageZ(unsigned long code, char* buffer, unsigned length);

}  // namespace Sorbel
