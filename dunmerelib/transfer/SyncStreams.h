#pragma once
// The caller's file shared by every worker of a chunked transfer: each access
// seeks and reads (or writes) under one lock, as the adaptors take none, and
// fails once the file was closed to the operation.
#include <cstdint>
#include <mutex>

#include "dunmerelib/Streams.h"

namespace Dunmere
{
// The one lock over the caller's file during an operation, and a switch that
// closes the file to the operation's workers: once Close has returned, no
// access is under way and none starts (a release from inside the callback
// hands the file back to the caller this way).
class FileFence
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = false;
    }
    void Close()
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }

private:
    friend class SyncReadStream;
    friend class SyncWriteStream;
    std::mutex lock;
    bool closed = false;
};

class SyncReadStream
{
public:
    SyncReadStream(IReadFile* source, FileFence& fence) : file(source), fence(fence) {}
    // Up to length bytes at offset (fewer at the end of the file); -1 when the
    // seek failed.
    std::int64_t ReadAt(char* buffer, std::int64_t offset, unsigned length);

private:
    IReadFile* file;
    FileFence& fence;
};

class SyncWriteStream
{
public:
    SyncWriteStream(IWriteFile* target, FileFence& fence);
    // True when all length bytes went to offset and the file was flushed.
    bool WriteAt(const char* data, std::int64_t offset, unsigned length);

    // Reading back what an earlier run wrote, for targets that can be read:
    // whether the first byte reads, and up to length bytes at offset (fewer
    // at the end, -1 when the target cannot be read).
    bool CanReadBack();
    std::int64_t ReadAt(char* buffer, std::int64_t offset, unsigned length);

    // Makes the target end after length bytes: a C file is cut there; any
    // other target answers false when it can be seen to hold more.
    bool EndAt(std::int64_t length);

private:
    std::int64_t __ReadLocked(char* buffer, std::int64_t offset, unsigned length);

    IWriteFile* file;
    IReadFile* readable;  // the same target, when it can be read
    FileFence& fence;
};
}  // namespace Dunmere
