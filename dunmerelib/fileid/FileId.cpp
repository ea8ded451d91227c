/*
 * Computes, checks and reads the 64-digit file identifiers and the chunk plan that goes with a
 * file size. MakeFileId takes the chunk size from ChunkSizeFor and the count from ChunkCountFor,
 * hashes the whole stream through Md5Hex, and appends the size and chunk fields. ParseFileId runs
 * the same chunk rule backwards, so it accepts only identifiers whose chunk field agrees with
 * their size.
 */
#include "dunmerelib/fileid/FileId.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "dunmerelib/fileid/HexDigits.h"
#include "dunmerelib/fileid/Md5.h"

namespace Dunmere
{
namespace
{
// Sizes below kNoChunkBelow go in one request, sizes up to kSmallChunkUpTo use 256 KiB chunks, and
// sizes from kLargeFrom on use 1 MiB chunks; in between, the chunk grows with the size.
constexpr std::int64_t kNoChunkBelow = 0x40000;  // 256 KiB
constexpr std::int64_t kSmallChunkUpTo = 0x140000;
constexpr std::int64_t kLargeFrom = 0x500000;  // 5 MiB
constexpr int kSmallChunk = 0x40000;
constexpr int kLargeChunk = 0x100000;


// Only over digits already checked.
std::uint64_t ParseHex(const std::string& text, std::size_t from, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + count; ++i)
    {
        // Each digit adds four bits; 16 digits fill 64 bits exactly, so the size field cannot
        // overflow here.
        value = (value << 4) | static_cast<std::uint64_t>(HexDigitValue(text[i]));
    }
    return value;
}
}  // namespace

int ChunkSizeFor(std::int64_t size)
{
    if (size < kNoChunkBelow)
    {
        return 0;  // negative sizes land here too
    }
    if (size <= kSmallChunkUpTo)
    {
        return kSmallChunk;
    }
    if (size < kLargeFrom)
    {
        const std::int64_t fifth = size / 5;
        // Example: 2,000,000 bytes is above 0x140000 and below 5 MiB. A fifth is 400,000, and
        // rounding up to whole KiB gives 391 KiB, which is 400,384.
        return static_cast<int>((fifth + 1023) / 1024 * 1024);
    }
    return kLargeChunk;
}

int ChunkCountFor(std::int64_t size, int chunkSize)
{
    if (chunkSize <= 0 || size <= 0)
    {
        return 1;
    }
    // Rounds up: for the 2,000,000-byte example this gives 4 whole chunks plus a partial one, 5 in
    // all.
    const std::int64_t count = size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
    return count > INT_MAX ? -1 : static_cast<int>(count);
}

HashOutcome Md5Hex(IReadStream* stream, const HashProgress& progress, std::string& hex)
{
    hex.clear();
    if (stream == nullptr)
    {
        return HashOutcome::ReadFailed;
    }
    const std::int64_t total = stream->Size();
    if (total < 0)
    {
        return HashOutcome::ReadFailed;
    }
    Md5 digest;
    if (!digest.Ok())
    {
        return HashOutcome::ReadFailed;
    }
    std::vector<char> block(kHashBlock, 0);
    std::int64_t done = 0;
    // Exactly total bytes are asked for, in blocks of at most kHashBlock; a zero total reads
    // nothing and yields the digest of empty content.
    while (done < total)
    {
        const std::int64_t left = total - done;
        const unsigned want = left < kHashBlock ? static_cast<unsigned>(left) : kHashBlock;
        const unsigned got = stream->Read(block.data(), want);
        if (got == 0 || got > want)
        {
            return HashOutcome::ReadFailed;  // the content is shorter than its size claims
        }
        digest.Update(block.data(), got);
        done += got;
        if (progress && !progress(done, total))
        {
            return HashOutcome::Stopped;
        }
    }
    // A failed read has already returned before this point, leaving the stream where reading
    // ended.
    stream->Reset();
    hex = digest.FinishHex();
    return hex.empty() ? HashOutcome::ReadFailed : HashOutcome::Done;
}

HashOutcome MakeFileId(IReadStream* file, int& chunkSize, int& chunkCount, bool single,
                       const HashProgress& progress, std::string& id)
{
    id.clear();
    if (file == nullptr)
    {
        return HashOutcome::ReadFailed;
    }
    const std::int64_t size = file->Size();
    if (size < 0)
    {
        return HashOutcome::ReadFailed;
    }
    // single forces chunk 0, so the identifier's chunk field is zero and count is 1 whatever the
    // size.
    const int chunk = single ? 0 : ChunkSizeFor(size);
    const int count = ChunkCountFor(size, chunk);
    if (count < 0)
    {
        return HashOutcome::ReadFailed;
    }
    std::string digest;
    const HashOutcome outcome = Md5Hex(file, progress, digest);
    if (outcome != HashOutcome::Done)
    {
        return outcome;
    }
    char tail[33];
    // For the 2,000,000-byte example the tail is 00000000001e8480, then 00000187 (391 KiB), then
    // eight zeros: 32 characters plus the terminator fill tail.
    std::snprintf(tail, sizeof(tail), "%016llx%08x00000000", static_cast<unsigned long long>(size),
                  static_cast<unsigned>(chunk / 1024));
    id = digest + tail;
    // The outputs change only on success.
    if (!single)
    {
        chunkSize = chunk;
        chunkCount = count;
    }
    return HashOutcome::Done;
}

bool ParseFileId(const std::string& id, std::int64_t& size, int& chunkSize, int& chunkCount)
{
    if (id.size() != kFileIdLength)
    {
        return false;
    }
    for (char c : id)
    {
        if (HexDigitValue(c) < 0)  // either case: identifiers may be written in upper case
        {
            return false;
        }
    }
    const std::uint64_t rawSize = ParseHex(id, 32, 16);
    if (rawSize > static_cast<std::uint64_t>(INT64_MAX))
    {
        return false;
    }
    const std::int64_t parsedSize = static_cast<std::int64_t>(rawSize);
    const std::uint64_t field = ParseHex(id, 48, 8);
    // ChunkSizeFor never exceeds 1 MiB, so a field that passes is at most 1024, and the
    // multiplication and int cast below stay in range. A zero field is accepted for any size as a
    // single request.
    if (field != 0 && field * 1024 != static_cast<std::uint64_t>(ChunkSizeFor(parsedSize)))
    {
        return false;
    }
    const int parsedChunk = static_cast<int>(field * 1024);
    const int count = ChunkCountFor(parsedSize, parsedChunk);
    if (count < 0)
    {
        return false;
    }
    size = parsedSize;
    chunkSize = parsedChunk;
    chunkCount = count;
    return true;
}

std::string LowerCaseId(const std::string& id)
{
    std::string lower = id;
    for (char& c : lower)
    {
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}
}  // namespace Dunmere
