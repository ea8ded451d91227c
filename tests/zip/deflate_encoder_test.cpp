// The library's own deflate encoder: every output must inflate, with zlib's raw inflate, to exactly
// the source bytes; block choices are checked where the input makes them certain.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ZipTestUtil.h"
#include "sorbel/zip/DeflateEncoder.h"

using Sorbel::Zip::CDeflateEncoder;
using Sorbel::Zip::IDeflateStream;
using ZipTest::Bytes;

namespace
{

// Feeds the source in reads of at most `chunk` bytes and collects the output; can fail the output
// after `failAfter` writes.
class MemoryStream : public IDeflateStream
{
public:
    // The stream keeps a reference to `in`, so the source must outlive it. Reads start at offset
    // zero and move forward only.
    MemoryStream(const Bytes& in, unsigned chunk) : in_(in), chunk_(chunk) {}
    unsigned ReadInput(unsigned char* buf, unsigned n) override
    {
        // Each read returns the smallest of the requested count, the chunk and what remains. With
        // chunk 7 and 10 bytes left, the encoder gets 7, then 3, then 0 once the source is used
        // up.
        const std::size_t k = std::min<std::size_t>({n, chunk_, in_.size() - pos_});
        if (k != 0)
            std::memcpy(buf, in_.data() + pos_, k);
        pos_ += k;
        return static_cast<unsigned>(k);
    }
    // The counter is bumped before the check. With failAfter 2, the first two writes land and the
    // third returns false without appending anything.
    bool WriteOutput(const unsigned char* buf, unsigned n) override
    {
        writes++;
        if (failAfter >= 0 && writes > failAfter)
            return false;
        out.insert(out.end(), buf, buf + n);
        return true;
    }
    Bytes out;
    int writes = 0;
    // A negative value means writes never fail.
    int failAfter = -1;

private:
    const Bytes& in_;
    std::size_t pos_ = 0;
    std::size_t chunk_;
};

// The output room is the expected size plus 64 bytes of slack. A stream that would inflate to more
// than that runs out of room before Z_STREAM_END and fails instead of overrunning.
bool Inflates(const Bytes& compressed, const Bytes& expected)
{
    Bytes back(expected.size() + 64);
    z_stream z{};
    // A negative window size selects raw deflate, with no zlib header or trailer, which is what
    // the encoder is expected to emit.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    z.next_in = const_cast<unsigned char*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int rc = inflate(&z, Z_FINISH);
    // Requiring avail_in to be zero also fails a stream that has bytes left after its final block.
    const bool ok = rc == Z_STREAM_END && z.total_out == expected.size() && z.avail_in == 0 &&
                    std::equal(expected.begin(), expected.end(), back.begin());
    inflateEnd(&z);
    return ok;
}

struct Result
{
    Bytes out;
    std::uint64_t reported = 0;
    const char* failure = nullptr;
    std::uint16_t flags = 0;
};

// The defaults are level 8 and 1 MiB reads. The output buffer lives on the stack for this call
// only. The encoder is attached afresh each time, so one encoder can serve several inputs in turn.
Result Encode(CDeflateEncoder& enc, const Bytes& in, int level = 8, unsigned chunk = 1u << 20)
{
    MemoryStream s(in, chunk);
    unsigned char outBuf[16384];
    Result r;
    enc.Attach(&s, outBuf, sizeof outBuf, &r.flags);
    EXPECT_TRUE(enc.Init(level));
    // Compress returns the count of bytes it wrote, which the tests compare with what the stream
    // collected.
    r.reported = enc.Compress();
    r.failure = enc.Failure();
    r.out = s.out;
    return r;
}

Bytes Repeat(std::size_t n, unsigned char c)
{
    return Bytes(n, c);
}

}  // namespace

// The expected flags value 2 is the same one the fast-levels test expects at the default level 8.
TEST(DeflateEncoder, EmptyInputIsOneFinalFixedBlockWithOnlyTheEndCode)
{
    CDeflateEncoder enc;
    const Result r = Encode(enc, Bytes());
    EXPECT_EQ(r.out, (Bytes{0x03, 0x00}));
    EXPECT_EQ(r.reported, 2u);
    EXPECT_EQ(r.flags, 2u);
}

TEST(DeflateEncoder, TableOfInputsInflatesToTheSource)
{
    struct Case
    {
        std::string name;
        Bytes data;
    };
    std::vector<Case> cases = {
        {"one byte", Bytes{'x'}},
        {"three bytes", Bytes{'a', 'b', 'c'}},
        {"run of 258", Repeat(258, 'z')},
        {"run of 259", Repeat(259, 'z')},
        {"run of 1 MiB", Repeat(1u << 20, 0)},
        {"text 300 KB", ZipTest::TextBytes(300000, 1)},
        {"random 1 MiB", ZipTest::RandomBytes(1u << 20, 2)},
    };
    // The sizes sit around the 32 KiB, 64 KiB and 128 KiB boundaries. Each case is seeded by its
    // own size, so no two cases share data.
    for (std::size_t n :
         {32767u, 32768u, 32769u, 32506u, 65273u, 65274u, 65535u, 65536u, 65537u, 98304u, 131073u})
    {
        cases.push_back({"random " + std::to_string(n), ZipTest::RandomBytes(n, static_cast<unsigned>(n))});
        cases.push_back({"text " + std::to_string(n), ZipTest::TextBytes(n, static_cast<unsigned>(n))});
    }
    // Text with a random stretch in the middle switches block types inside one entry.
    Bytes mixed = ZipTest::TextBytes(70000, 9);
    const Bytes noise = ZipTest::RandomBytes(50000, 10);
    mixed.insert(mixed.begin() + 35000, noise.begin(), noise.end());
    cases.push_back({"text, random, text", mixed});

    CDeflateEncoder enc;  // one encoder for all, as the writer reuses it across entries
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Result r = Encode(enc, c.data);
        EXPECT_EQ(r.failure, nullptr);
        EXPECT_EQ(r.reported, r.out.size());
        EXPECT_TRUE(Inflates(r.out, c.data));
    }
}

TEST(DeflateEncoder, SmallAndOddReadsGiveAValidStream)
{
    CDeflateEncoder enc;
    const Bytes text = ZipTest::TextBytes(200000, 3);
    // The same text must round-trip under every read size, from single bytes up, so the output
    // cannot depend on how the input arrives.
    for (unsigned chunk : {1u, 7u, 262u, 4099u})
    {
        SCOPED_TRACE(chunk);
        const Result r = Encode(enc, text, 8, chunk);
        EXPECT_TRUE(Inflates(r.out, text));
    }
}

TEST(DeflateEncoder, LongRunBecomesMaximalMatchesAtDistanceOne)
{
    CDeflateEncoder enc;
    const Bytes run = Repeat(1u << 20, 'a');
    const Result r = Encode(enc, run);
    ASSERT_TRUE(Inflates(r.out, run));
    // 1 MiB in matches of 258 is about 4065 match symbols; with length code 285 and distance code 0
    // that is well under two bytes each. Shorter matches or literals would need far more.
    EXPECT_LT(r.out.size(), 1500u);
}

TEST(DeflateEncoder, RandomDataGoesIntoStoredBlocks)
{
    CDeflateEncoder enc;
    const Bytes noise = ZipTest::RandomBytes(100000, 4);
    const Result r = Encode(enc, noise);
    ASSERT_TRUE(Inflates(r.out, noise));
    // In a deflate block header, bits 1 and 2 of the first byte hold the block type, and zero
    // means stored.
    EXPECT_EQ((r.out[0] >> 1) & 3, 0) << "first block is not stored";
    // Stored blocks cost 5 bytes of framing each; the block size is bounded by the symbol buffers.
    EXPECT_LE(r.out.size(), noise.size() + 5 * (noise.size() / 16000 + 2));
}

TEST(DeflateEncoder, TextCompressesAboutAsWellAsZlibLevelSix)
{
    CDeflateEncoder enc;
    const Bytes text = ZipTest::TextBytes(500000, 5);
    const Result r = Encode(enc, text);
    ASSERT_TRUE(Inflates(r.out, text));
    // compressBound gives compress2 enough room. compress2 then overwrites zlen with its real
    // output size, which includes zlib's header and trailer that the raw stream does not have.
    uLongf zlen = compressBound(static_cast<uLong>(text.size()));
    Bytes z(zlen);
    ASSERT_EQ(compress2(z.data(), &zlen, text.data(), static_cast<uLong>(text.size()), 6), Z_OK);
    // If zlib at level 6 gives 100000 bytes, the encoder must stay under 105000.
    EXPECT_LT(static_cast<double>(r.out.size()), 1.05 * static_cast<double>(zlen));
}

TEST(DeflateEncoder, FastLevelsAlsoProduceValidStreamsAndSetTheirFlag)
{
    CDeflateEncoder enc;
    const Bytes text = ZipTest::TextBytes(150000, 6);
    for (int level = 1; level <= 8; level++)
    {
        SCOPED_TRACE(level);
        const Result r = Encode(enc, text, level);
        EXPECT_TRUE(Inflates(r.out, text));
        // The expected flag is 4 for levels 1 and 2, 2 for level 8, and 0 for levels 3 to 7.
        EXPECT_EQ(r.flags, level <= 2 ? 4 : (level >= 8 ? 2 : 0));
    }
}

TEST(DeflateEncoder, LevelsOutsideOneToEightAreRefused)
{
    CDeflateEncoder enc;
    Bytes none;
    // The empty source is never read, because each Init is expected to fail first.
    MemoryStream s(none, 1);
    unsigned char outBuf[64];
    std::uint16_t flags = 0;
    enc.Attach(&s, outBuf, sizeof outBuf, &flags);
    // Each refused level must leave the same failure text, including after an earlier refusal.
    for (int level : {0, 9, -1})
    {
        EXPECT_FALSE(enc.Init(level));
        ASSERT_NE(enc.Failure(), nullptr);
        EXPECT_STREQ(enc.Failure(), "bad pack level");
    }
}

TEST(DeflateEncoder, StopsWritingAfterTheOutputFailed)
{
    CDeflateEncoder enc;
    const Bytes noise = ZipTest::RandomBytes(300000, 7);
    MemoryStream s(noise, 1u << 20);
    // Writes 1 and 2 succeed and write 3 is refused. 300000 random bytes produce far more output
    // than two 16 KiB buffers hold, so the refusal is reached.
    s.failAfter = 2;
    unsigned char outBuf[16384];
    std::uint16_t flags = 0;
    enc.Attach(&s, outBuf, sizeof outBuf, &flags);
    ASSERT_TRUE(enc.Init(8));
    const std::uint64_t n = enc.Compress();
    EXPECT_TRUE(enc.OutputFailed());
    // Exactly three calls means the encoder made no further WriteOutput call after the refusal.
    EXPECT_EQ(s.writes, 3) << "no write may follow the failed one";
    // The reported count covers only the bytes that successful writes accepted.
    EXPECT_EQ(n, s.out.size());
}
