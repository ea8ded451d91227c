#pragma once
// The caller's file shared by every worker of a chunked transfer: each access
// seeks and reads (or writes) under one lock, as the adaptors take none.
#include <cstdint>
#include <mutex>

#include "dunmerelib/Streams.h"

namespace Dunmere
{
class SyncReadStream
{
public:
    explicit SyncReadStream(IReadFile* source) : file(source) {}
    // Up to length bytes at offset (fewer at the end of the file); -1 when the
    // seek failed.
    std::int64_t ReadAt(char* buffer, std::int64_t offset, unsigned length);

private:
    IReadFile* file;
    std::mutex mutex;
};

class SyncWriteStream
{
public:
    explicit SyncWriteStream(IWriteFile* target) : file(target) {}
    // True when all length bytes went to offset and the file was flushed.
    bool WriteAt(const char* data, std::int64_t offset, unsigned length);

private:
    IWriteFile* file;
    std::mutex mutex;
};
}  // namespace Dunmere
