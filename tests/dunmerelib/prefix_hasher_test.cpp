// The prefix hasher of a chunked download: a worker hands a chunk over and goes back to fetching;
// the digest runs on the hasher's own thread, even while it waits for an earlier run's chunk to be
// read back from the target, and while the chunk's own bytes are still being written. How far
// ahead of the digest chunks are fetched is bounded before they are fetched: a chunk that arrived
// is always taken at once.
#include "dunmerelib/transfer/PrefixHasher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>

#include "dunmerelib/fileid/Md5.h"
#include "streams/MemoryStreams.h"

using namespace Dunmere;

namespace
{
// A target holding `content` whose reads wait until the test releases them.
class HeldTarget final : public IWriteFile, public IReadFile
{
public:
    explicit HeldTarget(std::string bytes) : content(std::move(bytes)) {}
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
    unsigned Write(const char*, unsigned length) override { return length; }
    void Flush() override {}
    int Seek(std::int64_t position) override
    {
        pos = static_cast<std::size_t>(position);
        return 0;
    }
    std::int64_t CurPos() override { return static_cast<std::int64_t>(pos); }
    unsigned Read(char* buffer, unsigned length) override
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return released; });
        const std::size_t n = std::min<std::size_t>(length, content.size() - pos);
        std::memcpy(buffer, content.data() + pos, n);
        pos += n;
        return static_cast<unsigned>(n);
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(content.size()); }
    void Reset() override { pos = 0; }

private:
    std::string content;
    std::size_t pos = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
};

std::string Md5Hex(const std::string& bytes)
{
    Md5 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.FinishHex();
}

// What a worker does with a chunk that is written at once.
void Add(PrefixHasher& hasher, int index, std::string& bytes)
{
    hasher.Admit(index);
    hasher.Park(index, bytes);
    hasher.Release(index);
}

// A hasher over `content` in chunks of 1000 bytes, with a held target; the
// chunk `earlier` (if any) counts as written by an earlier run.
struct HashedDownload
{
    HashedDownload(const std::string& bytes, std::size_t parkLimit, int earlier = -1)
        : content(bytes),
          record(static_cast<std::int64_t>(bytes.size()), 1000, static_cast<int>((bytes.size() + 999) / 1000)),
          target(bytes),
          stream(&target, fence),
          hasher(WithEarlier(record, earlier), stream, control, parkLimit)
    {
    }
    static const Record& WithEarlier(Record& chunks, int earlier)
    {
        if (earlier >= 0)
            chunks.MarkDone(earlier);
        return chunks;
    }
    std::string Chunk(int index) const { return content.substr(static_cast<std::size_t>(index) * 1000, 1000); }
    // Adds the chunks in this order on another thread: true when that returned
    // within ten seconds. unblock runs after the check, then the adds are waited for.
    bool AddsReturn(std::initializer_list<int> order, const std::function<void()>& unblock)
    {
        auto added = std::async(std::launch::async,
                                [&]
                                {
                                    for (const int index : order)
                                    {
                                        std::string chunk = Chunk(index);
                                        Add(hasher, index, chunk);
                                    }
                                });
        const bool returned = added.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        unblock();
        added.wait();
        return returned;
    }

    const std::string content;
    Record record;
    HeldTarget target;
    FileFence fence;
    SyncWriteStream stream;
    Control control;
    PrefixHasher hasher;
};

}  // namespace

TEST(PrefixHasher, AddReturnsWhileTheDigestWaitsForAnEarlierChunk)
{
    HashedDownload download(corvane::test::Pattern(3000, 7), 4, 1);  // the earlier run wrote the middle chunk

    // Chunk 0 joins the prefix, whose next chunk must be read back, and that read is held.
    EXPECT_TRUE(download.AddsReturn({0, 2}, [&] { download.target.Release(); })) << "the worker was kept hashing";
    EXPECT_TRUE(download.hasher.Matches(Md5Hex(download.content)));
}

TEST(PrefixHasher, ChunksInAnyOrderGiveTheFileDigestAndAMissingOneNone)
{
    for (const bool complete : {true, false})
    {
        HashedDownload download(corvane::test::Pattern(5000, 8), 8);
        for (const int index : {3, 1, 4, 0, 2})
        {
            if (!complete && index == 2)
                continue;
            std::string chunk = download.Chunk(index);
            Add(download.hasher, index, chunk);
        }
        EXPECT_EQ(download.hasher.Matches(Md5Hex(download.content)), complete);
    }
}

// A chunk whose write is slow (its bytes parked, not yet released) still joins the digest: the
// prefix moves past it, so a worker with a later chunk is admitted instead of waiting for the disk.
TEST(PrefixHasher, AChunkJoinsTheDigestWhileItIsStillBeingWritten)
{
    HashedDownload download(corvane::test::Pattern(3000, 9), 1);

    std::string first = download.Chunk(0);
    const std::string& parked = download.hasher.Park(0, first);
    EXPECT_EQ(parked, download.Chunk(0)) << "the worker writes the bytes it parked";
    // A window of one chunk: chunk 1 is admitted once chunk 0 is hashed, and chunk 2 once chunk 1
    // is, all while chunk 0 is still held by its writer.
    EXPECT_TRUE(download.AddsReturn({1, 2}, [&] { download.hasher.Release(0); }))
        << "the digest waited for the write";
    EXPECT_TRUE(download.hasher.Matches(Md5Hex(download.content)));
}

// Parking never waits, whatever the window: a chunk in is a chunk the digest may need next, and
// a worker holding it back while the digest waits for it stalls both.
TEST(PrefixHasher, ParkingNeverWaitsForTheDigest)
{
    HashedDownload download(corvane::test::Pattern(3000, 10), 1);

    // Chunks admitted earlier arrive ahead of chunk 0, more than the window of one.
    auto parked = std::async(std::launch::async,
                             [&]
                             {
                                 for (const int index : {2, 1, 0})
                                 {
                                     std::string chunk = download.Chunk(index);
                                     download.hasher.Park(index, chunk);
                                     download.hasher.Release(index);
                                 }
                             });
    const bool returned = parked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    download.control.Halt();  // ends a wait, had there been one
    parked.wait();
    EXPECT_TRUE(returned) << "a chunk that arrived waited for room";
    EXPECT_TRUE(download.hasher.Matches(Md5Hex(download.content)));
}

// A worker is admitted to fetch a chunk only while it lies less than the window past the first
// chunk not hashed yet; the step of the prefix that brings it in admits it.
TEST(PrefixHasher, AChunkIsAdmittedOnceItIsWithinTheWindowOfTheDigest)
{
    HashedDownload download(corvane::test::Pattern(4000, 11), 2);

    download.hasher.Admit(0);
    download.hasher.Admit(1);  // both within the window at once
    auto admitted = std::async(std::launch::async, [&] { download.hasher.Admit(2); });
    EXPECT_EQ(admitted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "chunk 2 was admitted while chunk 0 was not hashed";
    std::string chunk = download.Chunk(1);
    download.hasher.Park(1, chunk);  // a later chunk in does not move the prefix
    download.hasher.Release(1);
    EXPECT_EQ(admitted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    chunk = download.Chunk(0);
    download.hasher.Park(0, chunk);
    download.hasher.Release(0);
    EXPECT_EQ(admitted.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the prefix moved past chunk 1 and chunk 2 was still not admitted";
    chunk = download.Chunk(2);
    Add(download.hasher, 2, chunk);
    chunk = download.Chunk(3);
    Add(download.hasher, 3, chunk);
    EXPECT_TRUE(download.hasher.Matches(Md5Hex(download.content)));
}
