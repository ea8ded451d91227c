/*
 * Tests the library's container format: the in-memory pair CompressAndTEAEncrypt and
 * TEADecryptAndUncompress, the zlib wrappers, and the file-to-file versions. Sample makes the
 * plain bytes, and Pack and Unpack call the library and free its buffers. IndependentUnpack reads
 * each container a second way, so the tests check the byte layout and not only that the round trip
 * works. Damaged containers are made from a good one with SetField and byte edits. Each case names
 * the single message the reader must print, and Unpack captures stdout so that text is compared
 * exactly.
 */
#include "sorbel/Container.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sorbel/container/ContainerKey.h"
#include "sorbel_test_util.h"

namespace
{

using Bytes = std::vector<unsigned char>;
using SorbelTest::TempDir;
using SorbelTest::Wide;

// A reader written from the format description alone, sharing no code with the library: header
// fields, TEA (16 rounds, big-endian words) in the chaining mode, zlib inflate, CRC-32.
bool IndependentUnpack(const Bytes& c, Bytes& out)
{
    // Reads a 32-bit little-endian header field at byte offset o, for example bytes 0A 00 00 00
    // give 10.
    auto le = [&](size_t o) {
        return uint32_t(c[o]) | uint32_t(c[o + 1]) << 8 | uint32_t(c[o + 2]) << 16 | uint32_t(c[o + 3]) << 24;
    };
    auto be = [](const unsigned char* p)
    { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    // A container holds at least the 16-byte header and two 8-byte cipher blocks, so anything
    // shorter is rejected before any block is read.
    if (c.size() < 32 || le(0) != 0xE3C5540Au)
        return false;
    const uint32_t plainLen = le(4), compLen = le(8), crc = le(12);
    const unsigned char* key = Sorbel::Internal::ContainerKey();
    // The key is read as four big-endian words, the same byte order the cipher blocks use.
    const uint32_t k[4] = {be(key), be(key + 4), be(key + 8), be(key + 12)};
    Bytes stream;
    // prevX keeps the previous block's deciphered words and prevC keeps its cipher words; both
    // start at zero for the first block.
    uint32_t prevX[2] = {0, 0}, prevC[2] = {0, 0};
    for (size_t off = 16; off + 8 <= c.size(); off += 8)
    {
        const uint32_t c0 = be(&c[off]), c1 = be(&c[off + 4]);
        // The input is first XORed with the previous deciphered words. The sum starts at 16 times
        // 0x9E3779B9, truncated to 32 bits, so after 16 subtractions it is back to zero.
        uint32_t y = c0 ^ prevX[0], z = c1 ^ prevX[1], sum = 0xE3779B90u;
        for (int r = 0; r < 16; ++r)
        {
            z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
            y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
            sum -= 0x9E3779B9u;
        }
        // The deciphered words XORed with the previous cipher block give the plain block, so each
        // block depends on the one before it.
        const uint32_t p[2] = {y ^ prevC[0], z ^ prevC[1]};
        for (uint32_t w : p)
            for (int s = 24; s >= 0; s -= 8) stream.push_back(static_cast<unsigned char>(w >> s));
        prevX[0] = y, prevX[1] = z, prevC[0] = c0, prevC[1] = c1;
    }
    // The low three bits of the first decrypted byte give the padding count. The body is laid out
    // as 3 + pad lead bytes, then the deflate data, then 7 trailing bytes.
    const size_t pad = stream[0] & 7;
    // With pad 2 and compLen 100, the decrypted stream must be exactly 112 bytes. Any other length
    // means the header lies about the body.
    if (stream.size() != 3 + pad + compLen + 7)
        return false;
    out.assign(plainLen, 0);
    uLongf got = plainLen;
    // Inflating must fill exactly plainLen bytes; a shorter result fails even when zlib itself
    // reports success.
    if (uncompress(out.data(), &got, stream.data() + 3 + pad, compLen) != Z_OK || got != plainLen)
        return false;
    // The CRC-32 covers the inflated plain bytes, not the compressed or encrypted ones.
    return crc32(0, out.data(), plainLen) == crc;
}

// The seed makes each sample repeat across runs. Binary samples are random bytes. Text samples
// join XML-like fragments, one of them multi-byte UTF-8, and are cut at exactly n bytes, possibly
// in the middle of a character.
Bytes Sample(size_t n, unsigned seed, bool text)
{
    std::mt19937 gen(seed);
    Bytes v(n);
    const char* words[] = {"<string name=\"", "OK", "\">", "Cancel", "</string>\n", "ตกลง"};
    if (!text)
    {
        for (auto& b : v) b = static_cast<unsigned char>(gen());
        return v;
    }
    std::string s;
    while (s.size() < n) s += words[gen() % 6];
    return Bytes(s.begin(), s.begin() + n);
}

Bytes Pack(const Bytes& plain)
{
    unsigned char* out = nullptr;
    int len = -1;
    // On success the library allocates out with new[] and sets len, so the caller copies it and
    // frees it with delete[].
    EXPECT_TRUE(Sorbel::CompressAndTEAEncrypt(plain.data(), static_cast<int>(plain.size()), &out, &len));
    Bytes r(out, out + len);
    delete[] out;
    return r;
}

// Runs the reader, returning its result and what it printed.
std::pair<bool, std::string> Unpack(const Bytes& c, Bytes* plain = nullptr)
{
    unsigned char* out = nullptr;
    int len = -1;
    testing::internal::CaptureStdout();
    const bool ok = Sorbel::TEADecryptAndUncompress(c.data(), static_cast<int>(c.size()), &out, &len);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (ok)
    {
        if (plain)
            plain->assign(out, out + len);
        delete[] out;
    }
    else
    {
        // On failure the reader must leave the caller's out pointer and length untouched.
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(-1, len);
    }
    return {ok, printed};
}

// Writes v little-endian at offset off. The ASSERT returns early from this void helper when the
// field would run past the end.
void SetField(Bytes& c, size_t off, uint32_t v)
{
    ASSERT_LE(off + 4, c.size());
    const unsigned char le[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::copy(le, le + 4, c.begin() + static_cast<std::ptrdiff_t>(off));
}

TEST(SorbelContainer, RoundTripAndIndependentReader)
{
    // The lengths include the small cases 17 and 18, just past the 16-byte minimum, and seeding
    // with n gives each length its own data.
    for (size_t n : {17, 18, 100, 4096, 250000})
        for (bool text : {true, false})
        {
            const Bytes plain = Sample(n, static_cast<unsigned>(n), text);
            const Bytes c = Pack(plain);
            ASSERT_GE(c.size(), 16u);
            // These are the first and last bytes of the little-endian magic at offset 0.
            EXPECT_EQ(0x0A, c[0]);
            EXPECT_EQ(0xE3, c[3]);
            Bytes back;
            auto [ok, printed] = Unpack(c, &back);
            ASSERT_TRUE(ok) << n;
            EXPECT_EQ("", printed);
            EXPECT_EQ(plain, back);
            Bytes indep;
            ASSERT_TRUE(IndependentUnpack(c, indep)) << n << " text " << text;
            EXPECT_EQ(plain, indep);
        }
}

TEST(SorbelContainer, NullOutLenAllowedNullOutRefused)
{
    const Bytes plain = Sample(64, 1, true);
    unsigned char* out = nullptr;
    // Passing a null length pointer is allowed on both sides; only the output buffer pointer is
    // required.
    ASSERT_TRUE(Sorbel::CompressAndTEAEncrypt(plain.data(), 64, &out, nullptr));
    unsigned char* back = nullptr;
    const Bytes full = Pack(plain);
    ASSERT_TRUE(Sorbel::TEADecryptAndUncompress(full.data(), static_cast<int>(full.size()), &back, nullptr));
    EXPECT_EQ(0, std::memcmp(back, plain.data(), 64));
    delete[] back;
    delete[] out;
    int len = -1;
    EXPECT_FALSE(Sorbel::CompressAndTEAEncrypt(plain.data(), 64, nullptr, &len));
    EXPECT_FALSE(Sorbel::TEADecryptAndUncompress(full.data(), static_cast<int>(full.size()), nullptr, &len));
    // A refused call must leave len at its old value.
    EXPECT_EQ(-1, len);
}

TEST(SorbelContainer, ShortInputsRefusedSilently)
{
    const Bytes plain = Sample(16, 2, false);
    // Any input length of 16 or less, negatives included, is refused by both calls, prints
    // nothing, and leaves out null.
    for (int n : {-5, 0, 1, 16})
    {
        unsigned char* out = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Sorbel::CompressAndTEAEncrypt(plain.data(), n, &out, nullptr)) << n;
        EXPECT_FALSE(Sorbel::TEADecryptAndUncompress(plain.data(), n, &out, nullptr)) << n;
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(nullptr, out);
    }
}

TEST(SorbelContainer, DamagedContainersAreRefusedWithTheFirstFailingCheck)
{
    const Bytes plain = Sample(5000, 3, true);
    const Bytes good = Pack(plain);
    // The reader checks in order: header, decryption, inflation, checksum. Each damage case
    // expects the message of the first check it fails.
    const std::string magic = "Magic num in file doesn't match\n";
    const std::string decrypt = "Failed to decrypt file\n";
    const std::string inflate = "Failed to uncompress file\n";
    const std::string checksum = "checksum doesn't match\n";

    struct Case
    {
        const char* name;
        Bytes data;
        std::string message;
    };
    std::vector<Case> cases;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><resources/>";
    cases.push_back({"plain xml", Bytes(xml.begin(), xml.end()), magic});
    auto edit = [&](const char* name, auto fn, const std::string& msg)
    {
        Bytes c = good;
        fn(c);
        cases.push_back({name, c, msg});
    };
    edit(
        "bad magic", [](Bytes& c) { c[1] ^= 1; }, magic);
    // A zero length field fails with the same message as a bad magic, so the header check covers
    // the length fields too.
    edit(
        "zero plain length", [](Bytes& c) { SetField(c, 4, 0); }, magic);
    edit(
        "zero compressed length", [](Bytes& c) { SetField(c, 8, 0); }, magic);
    // Extra whole blocks or a stray byte change the body length, so they fail at decryption,
    // before inflate is tried.
    edit(
        "appended bytes", [](Bytes& c) { c.insert(c.end(), 8, 0); }, decrypt);
    edit(
        "appended odd byte", [](Bytes& c) { c.push_back(1); }, decrypt);
    edit(
        "truncated body", [](Bytes& c) { c.resize(c.size() - 8); }, decrypt);
    // Only the low two bytes of the old length are read back, which is enough here because 5000
    // bytes of sample text compress well below 65536.
    edit(
        "compressed length off by one", [](Bytes& c) { SetField(c, 8, c[8] + (c[9] << 8) + 1); }, decrypt);
    edit(
        "huge compressed length", [](Bytes& c) { SetField(c, 8, 0xFFFFFFF0u); }, decrypt);
    edit(
        "damaged tail of body", [](Bytes& c) { c[c.size() - 2] ^= 0x10; }, decrypt);
    edit(
        "plain length one short", [&](Bytes& c) { SetField(c, 4, static_cast<uint32_t>(plain.size() - 1)); },
        inflate);
    edit(
        "plain length one long", [&](Bytes& c) { SetField(c, 4, static_cast<uint32_t>(plain.size() + 1)); },
        inflate);
    edit(
        "huge plain length", [](Bytes& c) { SetField(c, 4, 0xFFFFFFFFu); }, inflate);
    edit(
        "plain length beyond deflate's ratio", [](Bytes& c) { SetField(c, 4, 0x7FFFFFFFu); }, inflate);
    // Flipping one bit of the stored CRC leaves everything else valid, so only the final check
    // fails.
    edit(
        "crc altered", [](Bytes& c) { c[12] ^= 0x80; }, checksum);
    // A 20-byte file with a valid magic and enormous lengths must fail without allocating them.
    Bytes tiny(20, 0);
    // Both lengths are set to their maximum on a body of only 4 bytes, which must be refused at
    // decryption without allocating buffers of those sizes.
    SetField(tiny, 0, 0xE3C5540Au);
    SetField(tiny, 4, 0xFFFFFFFFu);
    SetField(tiny, 8, 0xFFFFFFFFu);
    cases.push_back({"20-byte damaged header", tiny, decrypt});

    for (const Case& c : cases)
    {
        auto [ok, printed] = Unpack(c.data);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(c.message, printed) << c.name;
    }

    // Any flipped byte in the body is refused one way or another.
    for (size_t i = 16; i < good.size(); i += 97)
    {
        // Every 97th byte of the body is flipped. The test only requires that the container is
        // refused, whichever check catches it.
        Bytes c = good;
        c[i] ^= 0x5A;
        EXPECT_FALSE(Unpack(c).first) << i;
    }
}

TEST(SorbelZlibBuffers, WrappersAndBounds)
{
    // CompressLen matches zlib's compressBound. For 0 bytes that formula gives its fixed overhead
    // of 13.
    EXPECT_EQ(13ul, Sorbel::CompressLen(0));
    EXPECT_EQ(compressBound(123456), Sorbel::CompressLen(123456));
    const Bytes plain = Sample(20000, 4, true);
    for (int level : {-1, 0, 1, 9})
    {
        Bytes comp(Sorbel::CompressLen(plain.size()));
        unsigned long compLen = comp.size();
        // Levels -1 through 9 are valid zlib levels; the wrappers return 1 on success and 0 on
        // failure.
        ASSERT_EQ(1, Sorbel::Compress(level, plain.data(), plain.size(), comp.data(), &compLen)) << level;
        Bytes back(plain.size());
        unsigned long backLen = back.size();
        ASSERT_EQ(1, Sorbel::Uncompress(comp.data(), compLen, back.data(), &backLen));
        EXPECT_EQ(plain.size(), backLen);
        EXPECT_EQ(plain, back);
        // An output buffer one byte too small for the full plain data makes Uncompress fail.
        unsigned long tooSmall = plain.size() - 1;
        EXPECT_EQ(0, Sorbel::Uncompress(comp.data(), compLen, back.data(), &tooSmall)) << level;
    }
    Bytes comp(Sorbel::CompressLen(plain.size()));
    unsigned long compLen = comp.size();
    EXPECT_EQ(1, Sorbel::Compress(plain.data(), plain.size(), comp.data(), &compLen));
    unsigned long tiny = 4;
    // A 4-byte output buffer cannot hold the deflate stream for 20000 bytes, so compression fails.
    EXPECT_EQ(0, Sorbel::Compress(plain.data(), plain.size(), comp.data(), &tiny));
    compLen = comp.size();
    // 12 is outside zlib's level range, so the call is refused even though the buffer is large
    // enough.
    EXPECT_EQ(0, Sorbel::Compress(12, plain.data(), plain.size(), comp.data(), &compLen));
}

TEST(SorbelContainerFile, RoundTripThroughFiles)
{
    TempDir dir;
    const Bytes plain = Sample(70000, 5, true);
    const std::string src = dir.Write("plain.xml", std::string(plain.begin(), plain.end()));
    const std::string packed = dir.Path("packed.bin");
    const std::string unpacked = dir.Path("unpacked.xml");
    // The destination already exists with other content, so the test also checks that it is fully
    // overwritten.
    dir.Write("unpacked.xml", "old content that must be replaced entirely");
    ASSERT_TRUE(Sorbel::CompressAndTEAEncryptToFile(Wide(src).c_str(), Wide(packed).c_str()));
    const std::string packedBytes = TempDir::Read(packed);
    Bytes indep;
    ASSERT_TRUE(IndependentUnpack(Bytes(packedBytes.begin(), packedBytes.end()), indep));
    EXPECT_EQ(plain, indep);
    // The file written by the library is read with the independent reader before it is decrypted
    // back through the library.
    ASSERT_TRUE(Sorbel::TEADecryptAndUncompressToFile(Wide(packed).c_str(), Wide(unpacked).c_str()));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), TempDir::Read(unpacked));
    EXPECT_EQ(3u, dir.Count());  // no temporary file left behind
}

TEST(SorbelContainerFile, FailuresPrintAndLeaveNoDestination)
{
    TempDir dir;
    const std::string dest = dir.Path("out.bin");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Sorbel::CompressAndTEAEncryptToFile(Wide(dir.Path("missing")).c_str(), Wide(dest).c_str()));
    // A missing source file and a null path both print the same two lines, and neither call
    // creates the destination.
    EXPECT_FALSE(Sorbel::TEADecryptAndUncompressToFile(nullptr, Wide(dest).c_str()));
    EXPECT_EQ(
        "Failed to get file handle\nFailed to open file\nFailed to get file handle\nFailed to open file\n",
        testing::internal::GetCapturedStdout());
    EXPECT_EQ(0u, dir.Count());

    // Not a container: the reader's own message, and the destination keeps its old content.
    const std::string plainFile = dir.Write("plain.txt", "<?xml version=\"1.0\"?><resources></resources>");
    dir.Write("out.bin", "keep");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Sorbel::TEADecryptAndUncompressToFile(Wide(plainFile).c_str(), Wide(dest).c_str()));
    EXPECT_EQ("Magic num in file doesn't match\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("keep", TempDir::Read(dest));

    // The destination folder does not exist.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Sorbel::CompressAndTEAEncryptToFile(Wide(plainFile).c_str(),
                                                     Wide(dir.Path("no/such/out.bin")).c_str()));
    EXPECT_EQ("Failed to get file handle\n", testing::internal::GetCapturedStdout());
    // The failed write into a missing folder prints only the first line and adds no file, so only
    // plain.txt and out.bin remain.
    EXPECT_EQ(2u, dir.Count());
}

}  // namespace
