#include "dunmerelib/transfer/SyncStreams.h"

namespace Dunmere
{
std::int64_t SyncReadStream::ReadAt(char* buffer, std::int64_t offset, unsigned length)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (file->Seek(offset) != 0)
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
    // An adaptor may hand out less than asked; keep reading to the length.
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

bool SyncWriteStream::WriteAt(const char* data, std::int64_t offset, unsigned length)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (file->Seek(offset) != 0)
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
