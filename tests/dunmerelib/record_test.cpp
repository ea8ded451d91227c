// Resume records: what an existing record file is taken to say, and what is
// left on disk afterwards; the chunk buffer's limits.
#include "dunmerelib/record/Record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DunmereTestSupport.h"
#include "dunmerelib/transfer/ChunkStream.h"

using Dunmere::Record;
using Dunmere::SStream;

namespace
{
// 5 chunks of 1000 bytes, the last one 600.
constexpr std::int64_t kSize = 4600;
constexpr int kChunk = 1000;
// Must match the split of kSize by kChunk: (4600 + 999) / 1000 = 5 chunks.
constexpr int kCount = 5;

// Each test gets its own scratch folder, and the record under test is always the file "rec_upload"
// in it.
class RecordTest : public ::testing::Test
{
protected:
    std::wstring WideDir() const { return corvane::test::Wide(dir); }
    std::string Path() const { return dir + "/rec_upload"; }
    // Binary mode keeps each "\r\n" exactly as written, since the cases depend on the exact line
    // ends.
    void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
    std::string Read() const { return corvane::test::ReadAll(Path()); }
    // Drains NextChunk until it goes negative, so it uses up the record's pending chunks and
    // belongs after the other checks on that record.
    std::vector<int> Pending(Record& record) const
    {
        std::vector<int> left;
        for (int index = record.NextChunk(); index >= 0; index = record.NextChunk()) left.push_back(index);
        return left;
    }

    // Declared before dir, so the folder exists by the time dir is initialised from it.
    corvane::test::TempDir scratch{"dunmere-record"};
    const std::string dir = scratch.Path();
};
}  // namespace

TEST_F(RecordTest, ExistingRecordsAreReadOnlyForWhatTheySayForSure)
{
    const std::string header = "4600\r\n1000\r\n";
    struct Case
    {
        const char* what;
        std::string content;
        std::vector<int> pending;
        std::int64_t doneBytes;
        std::string afterwards;  // the file once opened
    };
    // The header must match kSize and kChunk, or the record starts empty. Only complete in-range
    // lines of plain digits count, and each counts once. The file is then rewritten in index
    // order, for example "3", "1" becoming "1", "3" with 2000 bytes done. Chunk 4 counts its own
    // 600 bytes.
    const std::vector<Case> cases = {
        {"all listed", header + "4\r\n0\r\n2\r\n1\r\n3\r\n", {}, kSize, header + "0\r\n1\r\n2\r\n3\r\n4\r\n"},
        {"some listed", header + "3\r\n1\r\n", {0, 2, 4}, 2000, header + "1\r\n3\r\n"},
        {"last chunk counts its own length", header + "4\r\n", {0, 1, 2, 3}, 600, header + "4\r\n"},
        {"size differs", "4601\r\n1000\r\n0\r\n1\r\n", {0, 1, 2, 3, 4}, 0, header},
        {"chunk size differs", "4600\r\n1024\r\n0\r\n", {0, 1, 2, 3, 4}, 0, header},
        {"header cut short", "4600\r\n10", {0, 1, 2, 3, 4}, 0, header},
        {"truncated last line", header + "0\r\n1\r\n2", {2, 3, 4}, 2000, header + "0\r\n1\r\n"},
        {"out of range", header + "5\r\n99999999999\r\n1\r\n", {0, 2, 3, 4}, 1000, header + "1\r\n"},
        {"negative and signed", header + "-1\r\n+2\r\n0\r\n", {1, 2, 3, 4}, 1000, header + "0\r\n"},
        {"duplicates", header + "1\r\n1\r\n1\r\n", {0, 2, 3, 4}, 1000, header + "1\r\n"},
        {"garbage", header + "x\r\n 3\r\n3 \r\n\r\n2\r\n", {0, 1, 3, 4}, 1000, header + "2\r\n"},
        {"plain line ends", "4600\n1000\n3\n", {0, 1, 2, 4}, 1000, header + "3\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Write(c.content);
        // A new Record for each case, over the file just written, so no state carries between
        // cases.
        Record record(kSize, kChunk, kCount);
        record.Open(WideDir(), "rec_upload");
        EXPECT_TRUE(record.Active());
        EXPECT_EQ(record.DoneBytes(), c.doneBytes);
        EXPECT_EQ(Read(), c.afterwards);
        EXPECT_EQ(Pending(record), c.pending);
        EXPECT_EQ(record.AllDone(), c.pending.empty());
    }
}

TEST_F(RecordTest, AppendsFinishedChunksAndIsDeletedWhenFinished)
{
    // The cut-short "1" has no line end, so only chunk 0 counts and chunk 1 is the first one
    // pending.
    Write("4600\r\n1000\r\n0\r\n1");  // a line cut short by a killed process
    Record record(kSize, kChunk, kCount);
    record.Open(WideDir(), "rec_upload");
    ASSERT_EQ(record.NextChunk(), 1);
    record.MarkDone(1);
    record.MarkDone(1);  // once only
    record.MarkDone(7);  // not a chunk of this file
    // Opening dropped the partial "1". Marking chunk 1 then appended a single line.
    EXPECT_EQ(Read(), "4600\r\n1000\r\n0\r\n1\r\n");
    EXPECT_EQ(record.DoneBytes(), 2000);

    // A second reader sees the appended line before Finish removes the file.
    Record again(kSize, kChunk, kCount);
    again.Open(WideDir(), "rec_upload");
    EXPECT_EQ(again.DoneBytes(), 2000);
    // Finish succeeds and deletes the record file.
    EXPECT_TRUE(record.Finish());
    EXPECT_NE(::access(Path().c_str(), F_OK), 0);
}

TEST_F(RecordTest, WithoutAUsableFolderItStaysInactive)
{
    // A missing folder, an empty path and a path holding a lone surrogate: none can be opened.
    for (const std::wstring& folder : {WideDir() + L"/missing", std::wstring(), WideDir() + L"/x\xD800"})
    {
        Record record(kSize, kChunk, kCount);
        record.Open(folder, "rec_upload");
        // An inactive record still tracks progress in memory: chunk 0 is handed out and counts
        // 1000 bytes.
        EXPECT_FALSE(record.Active());
        EXPECT_EQ(record.NextChunk(), 0);
        record.MarkDone(0);
        EXPECT_EQ(record.DoneBytes(), 1000);
        EXPECT_TRUE(record.Finish());
    }
    // Names that leave the folder, contain a separator or are empty are refused.
    for (const char* name : {"../escape_upload", "a/b", "..", ""})
    {
        Record record(kSize, kChunk, kCount);
        record.Open(WideDir(), name);
        EXPECT_FALSE(record.Active()) << name;
    }
    // "ls -A" lists nothing, so no record file was created by any of the attempts above.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()), 0) << "nothing was written";
}

TEST(ChunkStream, HoldsAtMostItsCapacity)
{
    SStream chunk;
    const char* failure = nullptr;
    // Asking for more than kMaxCapacity fails and reports why.
    EXPECT_FALSE(chunk.Reserve(SStream::kMaxCapacity + 1, &failure));
    EXPECT_STREQ(failure, "string stream is too large");
    ASSERT_TRUE(chunk.Reserve(4));
    EXPECT_EQ(chunk.Write("abc", 3), 3u);
    EXPECT_FALSE(chunk.Overflowed());
    // Only one of the two bytes fits in the capacity of 4, and the stream flags the overflow.
    EXPECT_EQ(chunk.Write("de", 2), 1u);
    EXPECT_TRUE(chunk.Overflowed());
    EXPECT_EQ(chunk.Size(), 4);
    char out[8] = {};
    EXPECT_EQ(chunk.Read(out, 8), 4u);
    EXPECT_STREQ(out, "abcd");
    // Reset rewinds reading but keeps the bytes, so a second read still gets data.
    chunk.Reset();
    EXPECT_EQ(chunk.Read(out, 2), 2u);
}

TEST_F(RecordTest, AHugeRecordIsReadInLittleMemory)
{
    // 64 MiB of lines: the header, chunk 1, then the same index over and
    // over, a line far too long to be a number, and chunk 3 at the very end.
    {
        std::ofstream out(Path(), std::ios::binary);
        out << kSize << "\r\n" << kChunk << "\r\n1\r\n";
        // 262144 copies of the 3-byte line "1\r\n" make 768 KiB per block.
        const std::string block = [] {
            std::string repeated;
            for (int i = 0; i < (1 << 18); ++i) repeated += "1\r\n";
            return repeated;
        }();
        for (int i = 0; i < 80; ++i) out << block;  // 60 MiB
        // A 4 MiB line of digits, too long to be an index, followed by chunk 3.
        out << std::string(4 << 20, '7') << "\r\n3\r\n";
    }
    // Resets the peak first, so writing the file above does not count toward the growth.
    corvane::test::ResetPeakMemory();
    const long before = corvane::test::PeakMemoryKb();
    Record record(kSize, kChunk, kCount);
    record.Open(WideDir(), "rec_upload");
    const long grown = corvane::test::PeakMemoryKb() - before;
    // Growth stays under 8 MiB while the file is 64 MiB, so the file is not held whole in memory.
    EXPECT_LT(grown, 8 * 1024) << "kB taken to read the record";
    EXPECT_EQ(record.DoneBytes(), 2 * kChunk);
    EXPECT_EQ(Pending(record), (std::vector<int>{0, 2, 4}));
    // Rewritten with what it said for sure, once each.
    EXPECT_EQ(Read(), "4600\r\n1000\r\n1\r\n3\r\n");
}
