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
    : record(chunks), target(file), control(operation), parkLimit(limit > 0 ? limit : 1), turns(parkLimit)
{
    earlier.resize(static_cast<std::size_t>(record.ChunkCount()));
    for (int i = 0; i < record.ChunkCount(); ++i)
    {
        earlier[static_cast<std::size_t>(i)] = record.IsDone(i);
    }
    hashing = std::thread([this] { __Run(); });
}

PrefixHasher::~PrefixHasher()
{
    {
        std::lock_guard<std::mutex> held(lock);
        failed = true;  // nobody asks for the digest any more
    }
    __Stop();
}

void PrefixHasher::__Stop()
{
    {
        std::lock_guard<std::mutex> held(lock);
        closing = true;
    }
    arrived.notify_all();
    if (hashing.joinable())
    {
        hashing.join();
    }
}

void PrefixHasher::Admit(int index)
{
    std::unique_lock<std::mutex> held(lock);
    std::condition_variable& turn = __TurnOf(index);
    while (index >= next && static_cast<std::size_t>(index - next) >= parkLimit && !failed && !ended &&
           !control.Halted())
    {
        turn.wait_for(held, kHaltCheck);
    }
}

const std::string& PrefixHasher::Park(int index, std::string& bytes)
{
    std::unique_lock<std::mutex> held(lock);
    std::string spare;
    if (!spares.empty())
    {
        spare.swap(spares.back());
        spares.pop_back();
    }
    ParkedChunk& chunk = parked[index];
    chunk.bytes.swap(bytes);
    bytes.swap(spare);
    held.unlock();
    arrived.notify_one();
    return chunk.bytes;
}

std::condition_variable& PrefixHasher::__TurnOf(int index)
{
    return turns[static_cast<std::size_t>(index) % parkLimit];
}

void PrefixHasher::Release(int index)
{
    std::lock_guard<std::mutex> held(lock);
    const auto found = parked.find(index);
    if (found != parked.end())
    {
        found->second.released = true;
        __Recycle(found);
    }
}

void PrefixHasher::__Recycle(Parked::iterator chunk)
{
    if (!chunk->second.hashed || !chunk->second.released)
    {
        return;
    }
    if (spares.size() < parkLimit)
    {
        spares.push_back(std::move(chunk->second.bytes));
    }
    parked.erase(chunk);
}

void PrefixHasher::__Run()
{
    std::unique_lock<std::mutex> held(lock);
    while (next < record.ChunkCount() && !failed)
    {
        const auto found = parked.find(next);
        if (found != parked.end())
        {
            // Read beside the worker writing the same bytes; neither changes
            // them until both are done.
            const std::string& bytes = found->second.bytes;
            held.unlock();
            digest.Update(bytes.data(), bytes.size());
            held.lock();
            found->second.hashed = true;
            __Recycle(found);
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
        else if (closing)
        {
            break;  // it will not come any more
        }
        else
        {
            arrived.wait(held);  // still on its way
            continue;
        }
        ++next;
        // The prefix moved by one chunk: it admits the worker waiting for
        // the chunk now parkLimit - 1 past it, if any. It is woken without
        // the lock held, so that it does not wake only to wait for it.
        std::condition_variable& turn = __TurnOf(next + static_cast<int>(parkLimit) - 1);
        held.unlock();
        turn.notify_all();
        held.lock();
    }
    ended = true;
    for (std::condition_variable& turn : turns)
    {
        turn.notify_all();
    }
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
    __Stop();  // hashes what is parked first
    std::lock_guard<std::mutex> held(lock);
    if (failed || next != record.ChunkCount())
    {
        return false;
    }
    return digest.FinishHex() == digestHex;
}
}  // namespace Dunmere
