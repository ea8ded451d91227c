#include "dunmerelib/transfer/PrefixHasher.h"

#include <chrono>

namespace Dunmere
{
namespace
{
constexpr unsigned kReadBackBlock = 0x100000;
// How often a waiting worker looks whether the operation halted.
constexpr auto kHaltCheck = std::chrono::milliseconds(20);
}  // namespace

PrefixHasher::PrefixHasher(const Record& chunks, SyncWriteStream& file, Control& operation, std::size_t limit)
    : record(chunks), target(file), control(operation), parkLimit(limit > 0 ? limit : 1)
{
    earlier.resize(static_cast<std::size_t>(record.ChunkCount()));
    for (int i = 0; i < record.ChunkCount(); ++i)
    {
        earlier[static_cast<std::size_t>(i)] = record.IsDone(i);
    }
}

void PrefixHasher::Add(int index, std::string& bytes)
{
    std::unique_lock<std::mutex> held(lock);
    while (index != next && parked.size() >= parkLimit && !failed && !control.Halted())
    {
        room.wait_for(held, kHaltCheck);
    }
    std::string spare;
    if (!spares.empty())
    {
        spare.swap(spares.back());
        spares.pop_back();
    }
    parked[index].swap(bytes);
    bytes.swap(spare);
    __Drain(held);
}

void PrefixHasher::__Drain(std::unique_lock<std::mutex>& held)
{
    if (hashing)
    {
        return;  // the worker hashing now picks up what was parked
    }
    hashing = true;
    while (next < record.ChunkCount() && !failed)
    {
        const auto found = parked.find(next);
        if (found != parked.end())
        {
            std::string bytes;
            bytes.swap(found->second);
            parked.erase(found);
            held.unlock();
            digest.Update(bytes.data(), bytes.size());
            held.lock();
            if (spares.size() < parkLimit)
            {
                spares.push_back(std::move(bytes));
            }
        }
        else if (earlier[static_cast<std::size_t>(next)])
        {
            held.unlock();
            const bool read = __ReadBack(next);
            held.lock();
            failed = !read;
            if (!read)
            {
                break;
            }
        }
        else
        {
            break;  // still on its way
        }
        ++next;
        room.notify_all();
    }
    hashing = false;
    room.notify_all();
}

bool PrefixHasher::__ReadBack(int index)
{
    std::int64_t offset = record.ChunkOffset(index);
    std::int64_t left = record.ChunkLength(index);
    readBuffer.resize(kReadBackBlock);
    while (left > 0)
    {
        const unsigned want = left < kReadBackBlock ? static_cast<unsigned>(left) : kReadBackBlock;
        if (target.ReadAt(&readBuffer[0], offset, want) != want)
        {
            return false;  // the earlier run's bytes are not there any more
        }
        digest.Update(readBuffer.data(), want);
        offset += want;
        left -= want;
    }
    return true;
}

bool PrefixHasher::Matches(const std::string& digestHex)
{
    std::unique_lock<std::mutex> held(lock);
    __Drain(held);
    if (failed || next != record.ChunkCount())
    {
        return false;
    }
    return digest.FinishHex() == digestHex;
}
}  // namespace Dunmere
