// File adaptors over a C FILE* and a std::fstream: everything counts from the
// position the adaptor was built at.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dunmerelib/FileAdaptors.h"
#include "dunmerelib/fileid/FileId.h"
#include "filestore/LoopbackFileStore.h"
#include "streams/MemoryStreams.h"

using namespace Dunmere;
namespace fs = std::filesystem;

namespace
{
// Each test gets a folder named by process id and test name, so parallel runs and separate tests
// never share a file, and a 10000-byte pattern file in it.
class AdaptorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder =
            fs::temp_directory_path() / ("dunmere-adaptors-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        path = (folder / "data.bin").string();
        content = corvane::test::Pattern(10000);
        // Written in binary mode so the pattern's bytes land on disk unchanged.
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    std::string path;
    std::string content;
};

// Reads in pieces of 777 bytes by default, an odd size that leaves a short last piece; a piece
// must not exceed the 1024-byte buffer.
std::string ReadAll(IReadFile& file, unsigned piece = 777)
{
    std::string out;
    char buffer[1024];
    unsigned got;
    while ((got = file.Read(buffer, piece)) > 0) out.append(buffer, got);
    return out;
}
}  // namespace

TEST_F(AdaptorTest, CFileCountsFromItsStartingPosition)
{
    std::FILE* raw = std::fopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    std::fseek(raw, 4000, SEEK_SET);
    CFile file(raw);
    // 10000 - 4000 = 6000: Size counts only from where the FILE* stood when the adaptor was built.
    EXPECT_EQ(file.Size(), 6000);
    EXPECT_EQ(file.CurPos(), 0);
    EXPECT_EQ(ReadAll(file), content.substr(4000));

    // Seek returns 0 on success and counts from the starting point, so 100 here is byte 4100 of
    // the file.
    EXPECT_EQ(file.Seek(100), 0);
    EXPECT_EQ(file.CurPos(), 100);
    char buffer[10];
    ASSERT_EQ(file.Read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), content.substr(4100, 10));
    EXPECT_EQ(file.Seek(-1), -1);

    file.Reset();  // back to where it was built, with the end-of-file flag cleared
    EXPECT_EQ(file.CurPos(), 0);
    // Reset puts the underlying FILE* back at absolute offset 4000, not at 0.
    EXPECT_EQ(std::ftell(raw), 4000);
    EXPECT_EQ(ReadAll(file, 1000), content.substr(4000));

    // The identifier describes the same bytes that would be sent.
    file.Reset();
    std::string hex;
    ASSERT_EQ(Md5Hex(&file, nullptr, hex), HashOutcome::Done);
    EXPECT_EQ(hex, corvane::test::Md5HexOf(content.substr(4000)));

    // The copy reports the same 6000 bytes; raw is closed only after both adaptors are done with
    // it.
    CFile copy(file);
    EXPECT_EQ(copy.Size(), 6000);
    std::fclose(raw);
}

TEST_F(AdaptorTest, CFileWritesAndFlushes)
{
    std::FILE* raw = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(raw, nullptr);
    std::fseek(raw, 10, SEEK_SET);
    CFile file(raw);
    // 10 + 5 puts the write at byte 15 of the file.
    ASSERT_EQ(file.Seek(5), 0);
    EXPECT_EQ(file.Write("HELLO", 5), 5u);
    file.Flush();
    std::fclose(raw);
    std::ifstream in(path, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now.substr(15, 5), "HELLO");
    // Writing overwrote bytes in place: the file kept its length.
    EXPECT_EQ(now.size(), content.size());
}

TEST_F(AdaptorTest, FileStreamCountsFromItsStartingPosition)
{
    std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(stream.is_open());
    stream.seekg(2500);
    FileStream file(stream);
    EXPECT_EQ(file.Size(), 7500);
    EXPECT_EQ(file.CurPos(), 0);
    EXPECT_EQ(ReadAll(file), content.substr(2500));  // ends in a failed state (end of file)

    file.Reset();
    EXPECT_EQ(file.CurPos(), 0);
    EXPECT_EQ(static_cast<std::streamoff>(stream.tellg()), 2500);
    ASSERT_EQ(file.Seek(7000), 0);
    char buffer[1000];
    // Seek(7000) from the start position 2500 is absolute 9500, leaving 500 bytes to read.
    EXPECT_EQ(file.Read(buffer, 1000), 500u) << "the count of characters actually extracted";

    file.Reset();
    ASSERT_EQ(file.Seek(10), 0);
    EXPECT_EQ(file.Write("abc", 3), 3u);
    file.Flush();
    file.Reset();
    ASSERT_EQ(file.Seek(10), 0);
    ASSERT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(AdaptorTest, FileStreamReportsAFailedStream)
{
    std::fstream stream(path, std::ios::in | std::ios::binary);  // read only: writing fails
    FileStream file(stream);
    // A failed write reports unsigned -1 and leaves the stream in a failed state, so Seek also
    // fails until Reset clears it.
    EXPECT_EQ(file.Write("abc", 3), static_cast<unsigned>(-1));
    EXPECT_EQ(file.Seek(3), -1) << "seeking a failed stream";
    file.Reset();
    EXPECT_EQ(file.Seek(3), 0);

    std::fstream closed;
    // A default-constructed fstream has no file open.
    FileStream none(closed);
    EXPECT_EQ(none.Size(), 0);
    char buffer[4];
    EXPECT_EQ(none.Read(buffer, 4), 0u);
}

TEST(CFileNull, AnsweringWithoutAFile)
{
    // A null FILE*: Seek and CurPos report -1, and Reset and Flush must simply return.
    CFile file(nullptr);
    char buffer[4];
    EXPECT_EQ(file.Size(), 0);
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Write("ab", 2), 0u);
    EXPECT_EQ(file.Seek(0), -1);
    EXPECT_EQ(file.CurPos(), -1);
    file.Reset();
    file.Flush();
}
