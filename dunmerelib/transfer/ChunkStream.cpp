/*
 * Holds one chunk in memory: Reserve empties it and fixes the capacity, Write or ReadFrom fill it
 * within that capacity, Read drains it from readPosition, and SwapBytes hands the bytes off,
 * leaving capacity 0 so no write lands until the next Reserve.
 */
#include "dunmerelib/transfer/ChunkStream.h"

#include <cstring>

namespace Dunmere
{
bool SStream::Reserve(std::int64_t wanted, const char** failure)
{
    // Cleared before the size check, so a refused size leaves an empty stream with capacity 0 that
    // accepts no writes.
    bytes.clear();
    readPosition = 0;
    overflowed = false;
    capacity = 0;
    if (wanted < 0 || wanted > kMaxCapacity)
    {
        if (failure != nullptr)
        {
            *failure = "string stream is too large";
        }
        return false;
    }
    capacity = static_cast<std::size_t>(wanted);
    bytes.reserve(capacity);
    return true;
}

unsigned SStream::Read(char* buffer, unsigned length)
{
    const std::size_t left = bytes.size() - readPosition;
    const std::size_t n = length < left ? length : left;
    std::memcpy(buffer, bytes.data() + readPosition, n);
    readPosition += n;
    return static_cast<unsigned>(n);
}

unsigned SStream::Write(const char* data, unsigned length)
{
    const std::size_t room = capacity - bytes.size();
    // Example: with capacity 100 and 90 bytes held, a 20-byte write appends 10, returns 10 and
    // marks the stream overflowed.
    if (length > room)
    {
        overflowed = true;
        bytes.append(data, room);
        return static_cast<unsigned>(room);
    }
    bytes.append(data, length);
    return length;
}

bool SStream::ReadFrom(SyncReadStream& source, std::int64_t offset, std::int64_t length)
{
    if (length < 0 || static_cast<std::size_t>(length) > capacity)
    {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(length));
    readPosition = 0;
    const std::int64_t got =
        length == 0 ? 0 : source.ReadAt(&bytes[0], offset, static_cast<unsigned>(length));
    if (got != length)
    {
        bytes.clear();
        return false;
    }
    return true;
}

void SStream::SwapBytes(std::string& other)
{
    bytes.swap(other);
    bytes.clear();
    readPosition = 0;
    capacity = 0;
}
}  // namespace Dunmere
