#include "dunmerelib/transfer/SyncStreams.h"

#include "dunmerelib/FileAdaptors.h"

namespace Dunmere
{
namespace
{
// Up to length bytes from where the file stands; an adaptor may hand out
// less than asked, so this keeps reading to the length.
std::int64_t ReadFully(IReadFile* file, char* buffer, unsigned length)
{
    std::int64_t total = 0;
    while (total < length)
    {
        const unsigned got = file->Read(buffer + total, length - static_cast<unsigned>(total));
        if (got == 0 || got > length - total)
        {
            break;
        }
        total += got;
    }
    return total;
}
}  // namespace

std::int64_t SyncReadStream::ReadAt(char* buffer, std::int64_t offset, unsigned length)
{
    std::lock_guard<std::mutex> guard(fence.lock);
    if (fence.closed || file->Seek(offset) != 0)
    {
        return -1;
    }
    const std::int64_t left = file->Size() - offset;
    if (left <= 0)
    {
        return 0;
    }
    if (static_cast<std::int64_t>(length) > left)
    {
        length = static_cast<unsigned>(left);
    }
    return ReadFully(file, buffer, length);
}

SyncWriteStream::SyncWriteStream(IWriteFile* target, FileFence& shared)
    : file(target), readable(dynamic_cast<IReadFile*>(target)), fence(shared)
{
}

std::int64_t SyncWriteStream::__ReadLocked(char* buffer, std::int64_t offset, unsigned length)
{
    if (readable == nullptr || fence.closed)
    {
        return -1;
    }
    file->Flush();
    if (readable->Seek(offset) != 0)
    {
        return -1;
    }
    return ReadFully(readable, buffer, length);
}

bool SyncWriteStream::CanReadBack()
{
    std::lock_guard<std::mutex> guard(fence.lock);
    char first = 0;
    return __ReadLocked(&first, 0, 1) == 1;
}

std::int64_t SyncWriteStream::ReadAt(char* buffer, std::int64_t offset, unsigned length)
{
    std::lock_guard<std::mutex> guard(fence.lock);
    return __ReadLocked(buffer, offset, length);
}

bool SyncWriteStream::EndAt(std::int64_t length)
{
    std::lock_guard<std::mutex> guard(fence.lock);
    if (fence.closed)
    {
        return false;
    }
    file->Flush();
    if (auto* cFile = dynamic_cast<CFile*>(file))
    {
        return cFile->Truncate(length) == 0;
    }
    // Other targets cannot be cut: one that shows a byte past the end is
    // not the file (a target that cannot be read is taken as it is).
    char extra = 0;
    return readable == nullptr || __ReadLocked(&extra, length, 1) <= 0;
}

bool SyncWriteStream::WriteAt(const char* data, std::int64_t offset, unsigned length)
{
    std::lock_guard<std::mutex> guard(fence.lock);
    if (fence.closed || file->Seek(offset) != 0)
    {
        return false;
    }
    unsigned total = 0;
    while (total < length)
    {
        const unsigned wrote = file->Write(data + total, length - total);
        if (wrote == 0 || wrote > length - total)
        {
            return false;
        }
        total += wrote;
    }
    // Flushed before the chunk is marked done, so the record never names
    // bytes that a killed process left in its own buffers.
    file->Flush();
    return true;
}
}  // namespace Dunmere
