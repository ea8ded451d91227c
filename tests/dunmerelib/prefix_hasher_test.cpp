// The prefix hasher of a chunked download: a worker hands a chunk over and goes back to fetching;
// the digest runs on the hasher's own thread, even while it waits for an earlier run's chunk to be
// read back from the target, and while the chunk's own bytes are still being written.
#include "dunmerelib/transfer/PrefixHasher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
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
    hasher.Park(index, bytes);
    hasher.Release(index);
}
}  // namespace

TEST(PrefixHasher, AddReturnsWhileTheDigestWaitsForAnEarlierChunk)
{
    const std::string content = corvane::test::Pattern(3000, 7);
    Record record(3000, 1000, 3);
    record.MarkDone(1);  // the earlier run wrote the middle chunk
    HeldTarget target(content);
    FileFence fence;
    SyncWriteStream stream(&target, fence);
    Control control;
    PrefixHasher hasher(record, stream, control, 4);

    // Chunk 0 joins the prefix, whose next chunk must be read back, and that read is held.
    std::string first = content.substr(0, 1000);
    std::string last = content.substr(2000);
    auto added = std::async(std::launch::async,
                            [&]
                            {
                                Add(hasher, 0, first);
                                Add(hasher, 2, last);
                            });
    const bool returned = added.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    target.Release();
    added.wait();
    EXPECT_TRUE(returned) << "the worker was kept hashing";
    EXPECT_TRUE(hasher.Matches(Md5Hex(content)));
}

TEST(PrefixHasher, ChunksInAnyOrderGiveTheFileDigestAndAMissingOneNone)
{
    const std::string content = corvane::test::Pattern(5000, 8);
    for (const bool complete : {true, false})
    {
        Record record(5000, 1000, 5);
        HeldTarget target(content);
        FileFence fence;
        SyncWriteStream stream(&target, fence);
        Control control;
        PrefixHasher hasher(record, stream, control, 8);
        for (const int index : {3, 1, 4, 0, 2})
        {
            if (!complete && index == 2)
                continue;
            std::string chunk = content.substr(static_cast<std::size_t>(index) * 1000, 1000);
            Add(hasher, index, chunk);
        }
        EXPECT_EQ(hasher.Matches(Md5Hex(content)), complete);
    }
}

// A chunk whose write is slow (its bytes parked, not yet released) still joins the digest: the
// prefix moves past it, so a worker with a later chunk finds room instead of waiting for the disk.
TEST(PrefixHasher, AChunkJoinsTheDigestWhileItIsStillBeingWritten)
{
    const std::string content = corvane::test::Pattern(3000, 9);
    Record record(3000, 1000, 3);
    HeldTarget target(content);
    FileFence fence;
    SyncWriteStream stream(&target, fence);
    Control control;
    PrefixHasher hasher(record, stream, control, 1);

    std::string first = content.substr(0, 1000);
    const std::string& parked = hasher.Park(0, first);
    EXPECT_EQ(parked, content.substr(0, 1000)) << "the worker writes the bytes it parked";
    // Room for one chunk ahead of the prefix: chunk 2 fits once chunk 0 is hashed, and chunk 1 then
    // completes the digest, all while chunk 0 is still held by its writer.
    std::string middle = content.substr(1000, 1000);
    std::string last = content.substr(2000);
    auto added = std::async(std::launch::async,
                            [&]
                            {
                                Add(hasher, 2, last);
                                Add(hasher, 1, middle);
                            });
    EXPECT_EQ(added.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the digest waited for the write";
    hasher.Release(0);
    added.wait();
    EXPECT_TRUE(hasher.Matches(Md5Hex(content)));
}
