// File identifiers: chunk rule, MD5 against OpenSSL, identifier layout,
// parsing, verification and the raw conversions.
#include "dunmerelib/fileid/FileId.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "dunmerelib/FileIds.h"
#include "filestore/LoopbackFileStore.h"
#include "streams/MemoryStreams.h"

using namespace Dunmere;
using corvane::test::Md5HexOf;
using corvane::test::MemoryReadFile;
using corvane::test::Pattern;

namespace
{
// One row of the chunk table: a file size and the chunk size and count the rule must give for it.
struct ChunkCase
{
    std::int64_t size;
    int chunkSize;
    int chunkCount;
};

// Hashes content into one identifier and returns it; -7 seeds the outputs, which are then
// discarded, and EXPECT_EQ is used because gtest's ASSERT macros only work in functions returning
// void.
std::string IdFor(const std::string& content, bool single = false)
{
    MemoryReadFile file(content);
    int chunkSize = -7;
    int chunkCount = -7;
    std::string id;
    EXPECT_EQ(MakeFileId(&file, chunkSize, chunkCount, single, nullptr, id), HashOutcome::Done);
    return id;
}
}  // namespace

TEST(ChunkRule, SizesAtEveryBoundary)
{
    // Sizes under 0x40000, including negative and zero, get chunk size 0 and one chunk; from
    // 0x40000, chunks of 0x40000 are counted by rounding up, so 0x140001 needs 6; the 0x300000 row
    // instead splits into five chunks rounded up to whole KiB, and from 0x4FFFFF on chunks stay at
    // 0x100000.
    const ChunkCase cases[] = {
        {-1, 0, 1},
        {0, 0, 1},
        {1, 0, 1},
        {0x3FFFF, 0, 1},
        {0x40000, 0x40000, 1},
        {0x40001, 0x40000, 2},
        {0x140000, 0x40000, 5},
        {0x140001, 0x40000, 6},
        {0x300000, 629760, 5},  // 0x300000 / 5 = 629145, rounded up to 615 * 1024
        {0x4FFFFF, 0x100000, 5},
        {0x500000, 0x100000, 5},
        {0x500001, 0x100000, 6},
        {0x40000000, 0x100000, 1024},
        {std::int64_t(1) << 40, 0x100000, 1 << 20},
    };
    for (const ChunkCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(ChunkSizeFor(c.size), c.chunkSize);
        // Every chunk size is a whole number of KiB, which is what lets the identifier store it
        // divided by 1024.
        EXPECT_EQ(c.chunkSize % 1024, 0);
        // The count is taken from the size the rule chose, e.g. 0x300000 with 629760 gives 5
        // because 5 × 629760 = 3148800 covers 3145728.
        EXPECT_EQ(ChunkCountFor(c.size, ChunkSizeFor(c.size)), c.chunkCount);
    }
}

TEST(Md5Hex, MatchesOpenSslAroundBlockBoundaries)
{
    // 55 and 56 straddle the point where MD5 padding spills into a second 64-byte block, and the
    // 0x100000 neighbours straddle the hasher's 1 MiB progress step.
    const std::size_t sizes[] = {0, 1, 55, 56, 64, 0xFFFFF, 0x100000, 0x100001, 0x200000 + 7};
    for (std::size_t size : sizes)
    {
        SCOPED_TRACE(size);
        const std::string content = Pattern(size, static_cast<std::uint32_t>(size));
        // A cap of 4093 bytes per read forces short reads that never line up with 64-byte blocks
        // or 1 MiB steps.
        for (std::size_t maxRead : {std::size_t(SIZE_MAX), std::size_t(4093)})
        {
            MemoryReadFile file(content);
            file.maxRead = maxRead;
            std::string hex;
            ASSERT_EQ(Md5Hex(&file, nullptr, hex), HashOutcome::Done);
            EXPECT_EQ(hex, Md5HexOf(content));
            EXPECT_EQ(file.position, 0u) << "rewound after hashing";
        }
    }
}

TEST(Md5Hex, ProgressOncePerBlockAndStopLeavesStream)
{
    // 0x280000 is two and a half MiB, so progress fires after 0x100000, 0x200000 and the final
    // 0x280000 bytes, each time with the full size as total.
    const std::string content = Pattern(0x280000);
    MemoryReadFile file(content);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::string hex;
    EXPECT_EQ(Md5Hex(
                  &file,
                  [&](std::int64_t done, std::int64_t total)
                  {
                      calls.emplace_back(done, total);
                      return true;
                  },
                  hex),
              HashOutcome::Done);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, 0x100000);
    EXPECT_EQ(calls[0].second, 0x280000);
    EXPECT_EQ(calls[2].first, 0x280000);
    EXPECT_EQ(calls[2].second, 0x280000);

    // A callback returning false on its first call stops after one MiB has been read, and hex is
    // cleared rather than keeping the previous run's digest.
    MemoryReadFile stopped(content);
    EXPECT_EQ(Md5Hex(
                  &stopped, [](std::int64_t, std::int64_t) { return false; }, hex),
              HashOutcome::Stopped);
    EXPECT_TRUE(hex.empty());
    EXPECT_EQ(stopped.position, 0x100000u) << "a stopped computation leaves the stream where it is";
}

TEST(Md5Hex, CoversExactlySizeBytesAndFailsOnShortRead)
{
    const std::string content = Pattern(5000);
    MemoryReadFile longer(content);
    // With claimedSize below the real length, only the first 3000 bytes are hashed and the rest
    // ignored.
    longer.claimedSize = 3000;
    std::string hex;
    ASSERT_EQ(Md5Hex(&longer, nullptr, hex), HashOutcome::Done);
    EXPECT_EQ(hex, Md5HexOf(content.substr(0, 3000)));

    MemoryReadFile shorter(content);
    // With claimedSize above the real length, the stream runs out before 6000 bytes, which counts
    // as a failed read and clears hex.
    shorter.claimedSize = 6000;
    EXPECT_EQ(Md5Hex(&shorter, nullptr, hex), HashOutcome::ReadFailed);
    EXPECT_TRUE(hex.empty());

    MemoryReadFile broken(Pattern(0x180000));
    // The failure comes sixteen bytes into the second 1 MiB step, after progress has already
    // started.
    broken.failAfter = 0x100010;
    EXPECT_EQ(Md5Hex(&broken, nullptr, hex), HashOutcome::ReadFailed);
}

TEST(MakeFileId, LayoutOfDigestSizeAndChunkFields)
{
    // An empty file gives the digest of nothing followed by 32 zero digits: size 0, chunk field 0
    // and trailing field 0.
    const std::string empty = IdFor("");
    EXPECT_EQ(empty, Md5HexOf("") + "0000000000000000" + "00000000" + "00000000");

    const std::string content = Pattern(0x300000);
    MemoryReadFile file(content);
    int chunkSize = 0;
    int chunkCount = 0;
    std::string id;
    ASSERT_EQ(MakeFileId(&file, chunkSize, chunkCount, false, nullptr, id), HashOutcome::Done);
    // Size as 16 hex digits, then the chunk size in KiB as 8 hex digits, 629760 / 1024 = 615 =
    // 0x267, then 8 zero digits.
    EXPECT_EQ(id, Md5HexOf(content) + "0000000000300000" + "00000267" + "00000000");
    EXPECT_EQ(chunkSize, 629760);
    EXPECT_EQ(chunkCount, 5);

    // Single request: chunk field zero, outputs untouched.
    MemoryReadFile again(content);
    chunkSize = chunkCount = -7;
    ASSERT_EQ(MakeFileId(&again, chunkSize, chunkCount, true, nullptr, id), HashOutcome::Done);
    // From character 48 on lie the chunk field and the trailing field, both zero for a single
    // request.
    EXPECT_EQ(id.substr(48), "0000000000000000");
    EXPECT_EQ(chunkSize, -7);
    EXPECT_EQ(chunkCount, -7);

    MemoryReadFile stopped(content);
    EXPECT_EQ(
        MakeFileId(
            &stopped, chunkSize, chunkCount, false, [](std::int64_t, std::int64_t) { return false; }, id),
        HashOutcome::Stopped);
    // A stopped computation clears id, so a partial result cannot be mistaken for a finished one.
    EXPECT_TRUE(id.empty());
}

namespace
{
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

TEST(ParseFileId, AcceptsOnlyWellFormedIdentifiers)
{
    const std::string md5 = Md5HexOf("x");
    struct Case
    {
        std::string id;
        bool ok;
        std::int64_t size;
        int chunkSize;
        int chunkCount;
    };
    // The chunk field is read in KiB, so 0x100 means 0x40000 and 0x400 means 0x100000; accepted
    // rows carry either zero or the value the chunk rule gives for the size, e.g. 0x4FEC00 / 5 =
    // 0xFFC00 = 0x3FF KiB, while rejected rows disagree with the rule, use a negative size or
    // break the length or hex form.
    const Case cases[] = {
        {md5 + "0000000000000000"
               "00000000"
               "00000000",
         true, 0, 0, 1},
        {md5 + "000000000003ffff"
               "00000000"
               "00000000",
         true, 0x3FFFF, 0, 1},
        {md5 + "0000000000140001"
               "00000100"
               "00000000",
         true, 0x140001, 0x40000, 6},
        {md5 + "0000000000300000"
               "00000267"
               "00000000",
         true, 0x300000, 629760, 5},
        // Sizes above the old 40-bit limit keep their high digits.
        {md5 + "0000010000000001"
               "00000400"
               "00000000",
         true, (std::int64_t(1) << 40) + 1, 0x100000, (1 << 20) + 1},
        // A single-request identifier of a big file: one chunk.
        {md5 + "0000000000500000"
               "00000000"
               "00000000",
         true, 0x500000, 0, 1},
        {md5 + "0000000000300000"
               "00000267"
               "0000000",
         false, 0, 0, 0},  // 63 characters
        {md5 + "0000000000300000"
               "00000267"
               "000000000",
         false, 0, 0, 0},  // 65 characters
        {md5 + "0000000000300000"
               "00000267"
               "0000000g",
         false, 0, 0, 0},  // not hex
        // Hex digits in either case.
        {Upper(md5) + "0000000000300000"
                      "00000267"
                      "0000000A",
         true, 0x300000, 629760, 5},
        {md5 + "00000000004FEC00"
               "000003FF"
               "00000000",
         true, 0x4FEC00, 0xFFC00, 5},
        {md5 + "00000000003-0000"
               "00000267"
               "00000000",
         false, 0, 0, 0},
        {md5 + "0000000000300000"
               "00000400"
               "00000000",
         false, 0, 0, 0},  // chunk rule says 0x267
        {md5 + "0000000000001000"
               "00000100"
               "00000000",
         false, 0, 0, 0},  // too small to be chunked
        {md5 + "0000000000500000"
               "00005000"
               "00000000",
         false, 0, 0, 0},  // 20 MiB chunks
        {md5 + "8000000000000000"
               "00000400"
               "00000000",
         false, 0, 0, 0},  // negative size
        {md5 + "ffffffffffffffff"
               "00000400"
               "00000000",
         false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        std::int64_t size = -5;
        int chunkSize = -5;
        int chunkCount = -5;
        ASSERT_EQ(ParseFileId(c.id, size, chunkSize, chunkCount), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(chunkSize, c.chunkSize);
            EXPECT_EQ(chunkCount, c.chunkCount);
        }
        else
        {
            EXPECT_EQ(size, -5) << "outputs untouched on failure";
        }
    }
}

TEST(ParseFileId, RoundTripsWhatMakeFileIdWrites)
{
    // The sizes cover an empty file, exactly one 0x40000 chunk, one byte past five such chunks,
    // and a size past the 0x100000 cap (seven chunks).
    for (std::size_t size :
         {std::size_t(0), std::size_t(0x40000), std::size_t(0x140001), std::size_t(0x600003)})
    {
        const std::string id = IdFor(Pattern(size));
        std::int64_t parsedSize = 0;
        int chunkSize = 0;
        int chunkCount = 0;
        ASSERT_TRUE(ParseFileId(id, parsedSize, chunkSize, chunkCount)) << id;
        EXPECT_EQ(parsedSize, static_cast<std::int64_t>(size));
        EXPECT_EQ(chunkSize, ChunkSizeFor(static_cast<std::int64_t>(size)));
        EXPECT_EQ(chunkCount, ChunkCountFor(static_cast<std::int64_t>(size), chunkSize));
    }
}

namespace
{
int g_verifyCalls = 0;
// Counts progress calls so the test can check how many steps VerifyFile reported.
bool CountingProgress(std::int64_t, std::int64_t)
{
    ++g_verifyCalls;
    return true;
}
bool StopAtOnce(std::int64_t, std::int64_t)
{
    return false;
}
}  // namespace

TEST(VerifyFile, ComparesDigestAndSizeOnly)
{
    const std::string content = Pattern(0x180000);
    const std::string id = IdFor(content);
    MemoryReadFile file(content);
    g_verifyCalls = 0;
    EXPECT_TRUE(VerifyFile(&file, id.c_str(), &CountingProgress));
    // 0x180000 is one and a half MiB, hence two progress steps.
    EXPECT_EQ(g_verifyCalls, 2);

    std::string otherTail = id.substr(0, 48) + "0123456789abcdef";
    EXPECT_TRUE(VerifyFile(&file, otherTail.c_str(), nullptr)) << "the last 16 characters are not compared";

    std::string otherDigest = id;
    // Swapping between '0' and '1' changes the character whatever it was; index 47 is the last
    // size digit, so both the digest and the size take part in the comparison.
    otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
    EXPECT_FALSE(VerifyFile(&file, otherDigest.c_str(), nullptr));
    std::string otherSize = id;
    otherSize[47] = otherSize[47] == '0' ? '1' : '0';
    EXPECT_FALSE(VerifyFile(&file, otherSize.c_str(), nullptr));
    EXPECT_TRUE(VerifyFile(&file, Upper(id).c_str(), nullptr)) << "upper-case digits are the same digits";
    EXPECT_FALSE(VerifyFile(&file, id.substr(0, 63).c_str(), nullptr));
    // A callback that stops at once makes verification fail even though the identifier matches.
    EXPECT_FALSE(VerifyFile(&file, id.c_str(), &StopAtOnce));
    // A null identifier or a null stream yields false.
    EXPECT_FALSE(VerifyFile(&file, nullptr, nullptr));
    EXPECT_FALSE(VerifyFile(nullptr, id.c_str(), nullptr));
}

TEST(RawIds, ConvertBothWays)
{
    const std::string id = IdFor(Pattern(1000));
    char raw[32];
    // RawArray2FileID writes lower-case digits, as the byte table below shows, so the round trip
    // reproduces MakeFileId's text exactly.
    ASSERT_TRUE(FileID2RawArray(id.c_str(), 64, raw, 32));
    char back[64];
    ASSERT_TRUE(RawArray2FileID(raw, 32, back, 64));
    EXPECT_EQ(std::string(back, 64), id);

    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char rawUpper[32];
    ASSERT_TRUE(FileID2RawArray(upper.c_str(), 64, rawUpper, 32)) << "upper-case digits are accepted";
    EXPECT_EQ(std::memcmp(raw, rawUpper, 32), 0);

    // Only the first five bytes are set and the rest are zero; each byte becomes two digits, high
    // nibble first, e.g. 0xab becomes "ab".
    const char bytes[32] = {'\x00', '\x0f', '\xf0', '\xab', '\xff'};
    char text[65] = {};
    text[64] = '#';
    ASSERT_TRUE(RawArray2FileID(bytes, 32, text, 64));
    EXPECT_EQ(std::string(text, 10), "000ff0abff");
    EXPECT_EQ(text[64], '#') << "no terminator is written";

    char untouched[32];
    std::memset(untouched, 0x5A, sizeof(untouched));
    std::string bad = id;
    // The bad character is the last one, so a converter that wrote as it went would already have
    // filled the buffer.
    bad[63] = 'z';
    EXPECT_FALSE(FileID2RawArray(bad.c_str(), 64, untouched, 32));
    EXPECT_EQ(untouched[0], 0x5A) << "nothing is written unless every character is valid";
    // A length one short is refused on either side, for the text as well as the bytes.
    EXPECT_FALSE(FileID2RawArray(id.c_str(), 63, untouched, 32));
    EXPECT_FALSE(FileID2RawArray(id.c_str(), 64, untouched, 31));
    EXPECT_FALSE(RawArray2FileID(raw, 31, back, 64));
    EXPECT_FALSE(RawArray2FileID(raw, 32, back, 63));
}
