#pragma once
// File identifiers: 64 lower-case hex characters naming a file by its MD5,
// its size and its chunk size.
#include <cstdint>

#include "dunmerelib/Streams.h"
#include "dunmerelib/dunmere_export.h"

namespace Dunmere
{
// True when the stream's digest and size match the first 48 characters of
// fileId. The progress function may be null; returning false stops the check
// (the answer is then false).
DUNMERE_API bool VerifyFile(IReadStream* stream, const char* fileId,
                            bool (*progress)(std::int64_t done, std::int64_t total));

// 64 hex characters (either case) to 32 raw bytes; raw is written only when
// every character is a hex digit.
DUNMERE_API bool FileID2RawArray(const char* id, unsigned idLength, char* raw, unsigned rawLength);

// 32 raw bytes to 64 lower-case hex characters, without a terminating zero.
DUNMERE_API bool RawArray2FileID(const char* raw, unsigned rawLength, char* id, unsigned idLength);
}  // namespace Dunmere
