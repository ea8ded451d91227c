#pragma once
// Computing and reading file identifiers (internal to the library).
//
// Identifier layout, 64 hex characters (written in lower case, read in
// either): MD5 of the content (32),
// the size in bytes (16), the chunk size / 1024 (8, zero for a single-request
// file) and eight zeros.
#include <cstdint>
#include <functional>
#include <string>

#include "dunmerelib/Streams.h"

namespace Dunmere
{
// Called once per block read; returning false stops the computation.
using HashProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

enum class HashOutcome
{
    Done,
    Stopped,     // the progress function asked to stop
    ReadFailed,  // the stream gave fewer bytes than its Size, or no usable size
};

constexpr std::size_t kFileIdLength = 64;
constexpr std::size_t kFileIdDigestAndSize = 48;  // the part VerifyFile compares
constexpr unsigned kHashBlock = 0x100000;

// The chunk size for a file of the given size; 0 means a single request.
int ChunkSizeFor(std::int64_t size);

// Chunks of a file: 1 when chunkSize is 0, else size / chunkSize rounded up;
// -1 when the count does not fit an int.
int ChunkCountFor(std::int64_t size, int chunkSize);

// MD5 of exactly stream->Size() bytes as 32 lower-case hex digits. Rewinds the
// stream (Reset) when it finished; leaves it where it is when stopped.
HashOutcome Md5Hex(IReadStream* stream, const HashProgress& progress, std::string& hex);

// The identifier of the stream's content. With single the chunk field is zero
// and chunkSize / chunkCount are left untouched.
HashOutcome MakeFileId(IReadStream* file, int& chunkSize, int& chunkCount, bool single,
                       const HashProgress& progress, std::string& id);

// Reads size and chunking back. Accepts only a well-formed identifier: exactly
// 64 hex digits of either case, a size that fits a signed 64-bit number and a
// chunk field that is zero or the one the chunk rule gives for that size. So
// a corrupt or hostile identifier never reaches a request or a record name.
bool ParseFileId(const std::string& id, std::int64_t& size, int& chunkSize, int& chunkCount);

// The identifier in lower case, as the library writes identifiers (for
// requests and record names).
std::string LowerCaseId(const std::string& id);
}  // namespace Dunmere
