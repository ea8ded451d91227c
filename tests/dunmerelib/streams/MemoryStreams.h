#pragma once
// In-memory streams for the file-transfer tests, with switches to make them
// misbehave like a failing disk.
#include <algorithm>
#include <cstdint>
#include <string>

#include "dunmerelib/Streams.h"

namespace corvane
{
namespace test
{
class MemoryReadFile : public Dunmere::IReadFile
{
public:
    explicit MemoryReadFile(std::string content) : data(std::move(content)) {}
    virtual ~MemoryReadFile() = default;

    // Three limits apply in turn: bytes left, maxRead, then failAfter. Example: 10 bytes, position
    // 4, length 8, maxRead 3, failAfter 5 gives min(8, 6) = 6, then 3, then 5 - 4 = 1 byte. At or
    // past failAfter the read returns 0, which callers see as an end or a failure.
    unsigned Read(char* buffer, unsigned length) override
    {
        std::size_t n = std::min<std::size_t>(length, data.size() - position);
        n = std::min<std::size_t>(n, maxRead);
        // failAfter below zero switches the cut-off off.
        if (failAfter >= 0 && position + n > static_cast<std::size_t>(failAfter))
            n = position >= static_cast<std::size_t>(failAfter) ? 0 : failAfter - position;
        std::copy(data.data() + position, data.data() + position + n, buffer);
        position += n;
        ++reads;
        return static_cast<unsigned>(n);
    }
    std::int64_t Size() override
    {
        // A claimed size lets a test make the reported size disagree with the bytes Read actually
        // returns.
        return claimedSize >= 0 ? claimedSize : static_cast<std::int64_t>(data.size());
    }
    void Reset() override
    {
        position = 0;
        ++resets;
    }
    int Seek(std::int64_t to) override
    {
        // Seeking to exactly the end is allowed and leaves the next Read returning 0; anything
        // past it is refused.
        if (to < 0 || static_cast<std::size_t>(to) > data.size())
            return -1;
        position = static_cast<std::size_t>(to);
        return 0;
    }
    std::int64_t CurPos() override { return static_cast<std::int64_t>(position); }

    std::string data;
    std::size_t position = 0;
    std::size_t maxRead = SIZE_MAX;  // hand out at most this much per Read
    long long failAfter = -1;        // reads give nothing beyond this offset
    std::int64_t claimedSize = -1;   // Size answers this instead, when >= 0
    int reads = 0;
    int resets = 0;
};

class MemoryWriteFile : public Dunmere::IWriteFile
{
public:
    virtual ~MemoryWriteFile() = default;
    unsigned Write(const char* bytes, unsigned length) override
    {
        if (refuseWrites)
            return 0;
        // A write after a seek past the end first grows the string, so the gap is filled with zero
        // bytes.
        if (data.size() < position + length)
            data.resize(position + length);
        std::copy(bytes, bytes + length, &data[position]);
        position += length;
        return length;
    }
    int Seek(std::int64_t to) override
    {
        // Unlike the reading side, a seek past the end is accepted; only negative offsets fail.
        if (to < 0)
            return -1;
        position = static_cast<std::size_t>(to);
        return 0;
    }
    std::int64_t CurPos() override { return static_cast<std::int64_t>(position); }
    void Flush() override { ++flushes; }

    std::string data;
    std::size_t position = 0;
    bool refuseWrites = false;
    int flushes = 0;
};

// A caller's file in memory that can be written and read back.
class MemoryFile : public Dunmere::IReadFile, public MemoryWriteFile
{
public:
    virtual ~MemoryFile() = default;
    unsigned Read(char* buffer, unsigned length) override
    {
        // The position can lie past the data after a write-side seek, so a read there returns 0
        // rather than copying.
        const std::size_t n =
            position < data.size() ? std::min<std::size_t>(length, data.size() - position) : 0;
        std::copy(data.data() + position, data.data() + position + n, buffer);
        position += n;
        return static_cast<unsigned>(n);
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(data.size()); }
    void Reset() override { position = 0; }
    // One position for reading and writing.
    int Seek(std::int64_t to) override { return MemoryWriteFile::Seek(to); }
    std::int64_t CurPos() override { return MemoryWriteFile::CurPos(); }
};

// A deterministic, non-repeating byte pattern of the given length.
inline std::string Pattern(std::size_t length, std::uint32_t seed = 1)
{
    std::string bytes(length, '\0');
    // The seed is mixed into the starting state, and each byte is the top eight bits of the state
    // after one multiply-and-add step, so equal seeds and lengths always give equal bytes.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i)
    {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}
}  // namespace test
}  // namespace corvane
