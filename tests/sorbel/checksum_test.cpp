/*
 * Checks the CRC-32, hex, MD5 and random-number helpers against fixed values, zlib's crc32 and the
 * standard library's Mersenne twister. The buffer, file and internal CRC paths are compared byte
 * for byte across many offsets and lengths. The MD5 tests compare the buffer, narrow-path and
 * wide-path forms on the same data, which TempDir writes to real files. The last test depends on
 * no earlier code in the program having drawn from the shared random engine.
 */
#include "sorbel/Checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sorbel/checksum/Crc32Engine.h"
#include "sorbel/checksum/RandomEngine.h"
#include "sorbel_test_util.h"

namespace
{

using SorbelTest::TempDir;
using SorbelTest::U;
using SorbelTest::Wide;

// The dispatcher, the slice-by-16 path and, when the CPU allows it, the carry-less multiply path
// must each equal zlib at offsets 0 to 15 and at lengths on both sides of 16, 64 and 128 bytes.
TEST(SorbelCrc32, KnownValuesAndZlibAgreement)
{
    EXPECT_EQ(0xCBF43926ul, Sorbel::QMCRC32(U("123456789"), 9, 0));
    EXPECT_EQ(0x414FA339ul, Sorbel::QMCRC32(U("The quick brown fox jumps over the lazy dog"), 43, 0));

    // Every length around the wide-word paths and every alignment, against zlib.
    std::mt19937 gen(7);
    // The 64 spare bytes keep the furthest read in range: offset 15 plus length 4096 ends at byte
    // 4111 of 4160.
    std::vector<unsigned char> buf(4096 + 64);
    for (auto& b : buf) b = static_cast<unsigned char>(gen());
    for (size_t off = 0; off < 16; ++off)
        for (size_t len :
             {1, 2, 7, 15, 16, 17, 31, 63, 64, 65, 79, 80, 95, 127, 128, 129, 143, 255, 256, 1000, 4096})
        {
            const unsigned long want = crc32(0, buf.data() + off, static_cast<uInt>(len));
            ASSERT_EQ(want, Sorbel::QMCRC32(buf.data() + off, len, 0)) << off << "/" << len;
            ASSERT_EQ(want, Sorbel::Internal::Crc32Slice16(0, buf.data() + off, len)) << off << "/" << len;
            // Without the instruction only the dispatcher and the slice-by-16 path are checked.
            if (Sorbel::Internal::CpuHasClmul())
            {
                ASSERT_EQ(want, Sorbel::Internal::Crc32Clmul(0, buf.data() + off, len)) << off << "/" << len;
                // Continuing from a non-zero value through the folding path.
                const unsigned long head = crc32(0, buf.data(), 5);
                ASSERT_EQ(crc32(head, buf.data() + off, static_cast<uInt>(len)),
                          Sorbel::Internal::Crc32Clmul(static_cast<uint32_t>(head), buf.data() + off, len));
            }
        }
}

// Splitting the data at any point and passing the first CRC as the start value must give the
// whole-string CRC. Cut 0 starts the second call from 0, and cut 9 makes the second call empty, so
// it must hand back its start value unchanged.
TEST(SorbelCrc32, ContinuesFromEarlierValue)
{
    const unsigned char* data = U("123456789");
    for (unsigned long cut = 0; cut <= 9; ++cut)
    {
        const unsigned long first = Sorbel::QMCRC32(data, cut, 0);
        EXPECT_EQ(0xCBF43926ul, Sorbel::QMCRC32(data + cut, 9 - cut, first)) << cut;
    }
}

// A null pointer returns the start value even with a non-zero length, and so does a zero length.
TEST(SorbelCrc32, NullOrEmptyReturnsStartValue)
{
    EXPECT_EQ(0x1234ul, Sorbel::QMCRC32(nullptr, 5, 0x1234));
    EXPECT_EQ(0x1234ul, Sorbel::QMCRC32(U("abc"), 0, 0x1234));
    EXPECT_EQ(0ul, Sorbel::QMCRC32(U("abc"), 0, 0));
}

TEST(SorbelCrc32, UpperBitsOfStartValueAreIgnored)
{
    // unsigned long has 64 bits here; a value from a 32-bit field must continue the same way.
    const unsigned long first = Sorbel::QMCRC32(U("1234"), 4, 0);
    EXPECT_EQ(0xCBF43926ul, Sorbel::QMCRC32(U("56789"), 5, first | 0xFFFFFFFF00000000ul));
    // Results never carry bits above bit 31.
    EXPECT_EQ(0ul, Sorbel::QMCRC32(U("abc"), 3, 0) >> 32);
}

// The file form takes a wide path and a start value. Starting from the CRC of "abc" must give the
// CRC of "abc" followed by the file's contents.
TEST(SorbelCrc32, FileForm)
{
    TempDir dir;
    const std::string data = "123456789";
    const std::string path = dir.Write("nine.bin", data);
    EXPECT_EQ(0xCBF43926ul, Sorbel::QMCRC32(Wide(path).c_str(), 0));
    const unsigned long first = Sorbel::QMCRC32(U("abc"), 3, 0);
    EXPECT_EQ(Sorbel::QMCRC32(U("abc123456789"), 12, 0), Sorbel::QMCRC32(Wide(path).c_str(), first));

    // Bigger than one read chunk, with a non-ASCII name.
    std::string big(300000, '\0');
    // The i*31 term repeats every 256 bytes, and the i>>9 term moves the pattern every 512 bytes,
    // so consecutive read chunks do not hold the same bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 9));
    const std::string bigPath = dir.Write("gro\xC3\x9F-\xE0\xB8\x97.bin", big);
    EXPECT_EQ(crc32(0, U(big.data()), static_cast<uInt>(big.size())),
              Sorbel::QMCRC32(Wide(bigPath).c_str(), 0));

    const std::string empty = dir.Write("empty.bin", "");
    struct Case
    {
        const wchar_t* path;
        const char* why;
    };
    const std::wstring missing = Wide(dir.Path("missing.bin"));
    const std::wstring emptyW = Wide(empty);
    const std::wstring folder = Wide(dir.Path(""));
    // Every failure returns 0 rather than the start value 0x55, and an empty file counts as a
    // failure. This differs from the buffer form, which returns the start value on empty input.
    for (const Case& c : {Case{nullptr, "null"}, Case{L"", "empty path"}, Case{missing.c_str(), "missing"},
                          Case{emptyW.c_str(), "empty file"}, Case{folder.c_str(), "folder"}})
        EXPECT_EQ(0ul, Sorbel::QMCRC32(c.path, 0x55)) << c.why;
}

TEST(SorbelHex, EncodeBothAlphabets)
{
    const char bytes[] = {0x00, static_cast<char>(0xAB), static_cast<char>(0xFF)};
    // A true third argument selects lowercase digits, and false selects uppercase.
    EXPECT_EQ("00abff", Sorbel::HexEncode(bytes, 3, true));
    EXPECT_EQ("00ABFF", Sorbel::HexEncode(bytes, 3, false));
    EXPECT_EQ("", Sorbel::HexEncode(bytes, 0, true));
}

// Output is prefilled with 0xEE so each case can show exactly how many bytes the decoder wrote. A
// valid first character of a pair writes its high half even when the second character is bad or
// missing, as in "0g" and "ab1". A bad first character writes nothing, as in "ab:" and "zz".
TEST(SorbelHex, DecodeTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<unsigned char> written;  // bytes expected in out (before any 0xEE guard)
    };
    const Case cases[] = {
        {"00aBfF", true, {0x00, 0xAB, 0xFF}},
        {"0g", false, {0x00}},
        {"ab:", false, {0xAB}},
        {"ab1", false, {0xAB, 0x10}},  // odd length: only the high half of the last byte
        {"1", false, {0x10}},
        {"", true, {}},
        {"zz", false, {}},
    };
    for (const Case& c : cases)
    {
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        const int len = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(c.ok, Sorbel::HexDecode(c.text, len, reinterpret_cast<char*>(out))) << c.text;
        for (size_t i = 0; i < c.written.size(); ++i)
            EXPECT_EQ(c.written[i], out[i]) << c.text << " byte " << i;
        EXPECT_EQ(0xEE, out[c.written.size()]) << c.text << " wrote past its pairs";
    }
}

// Md5ToStringA writes 32 lowercase hex digits plus a terminator, so str needs 33 chars. The same
// file name is rewritten for each message.
TEST(SorbelMd5, Rfc1321Suite)
{
    const std::pair<std::string, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    TempDir dir;
    for (const auto& [text, hex] : suite)
    {
        unsigned char md5[16];
        char str[33];
        if (!text.empty())
        {
            // GetBufferMd5 takes a non-const pointer, so the digest is taken from a copy.
            std::string copy = text;
            ASSERT_EQ(1, Sorbel::GetBufferMd5(reinterpret_cast<unsigned char*>(&copy[0]),
                                              static_cast<int>(copy.size()), md5));
            Sorbel::Md5ToStringA(md5, str);
            EXPECT_STREQ(hex, str) << text;
        }
        // The file form covers the empty message, which the buffer form refuses.
        const std::string path = dir.Write("m.txt", text);
        std::string fromFile;
        EXPECT_EQ(1, Sorbel::GetFileMd5StringA(path.c_str(), fromFile));
        EXPECT_EQ(hex, fromFile) << text;
        std::wstring wide;
        EXPECT_EQ(1, Sorbel::GetFileMd5StringW(Wide(path).c_str(), wide));
        EXPECT_EQ(Wide(hex), wide);
    }
}

// A null buffer, a length of zero or below, or a null output is refused with 0.
TEST(SorbelMd5, BufferRefusals)
{
    unsigned char data[4] = {1, 2, 3, 4}, md5[16];
    EXPECT_EQ(0, Sorbel::GetBufferMd5(nullptr, 4, md5));
    EXPECT_EQ(0, Sorbel::GetBufferMd5(data, 0, md5));
    EXPECT_EQ(0, Sorbel::GetBufferMd5(data, -1, md5));
    EXPECT_EQ(0, Sorbel::GetBufferMd5(data, 4, nullptr));
}

TEST(SorbelMd5, LargeFileMatchesBufferDigest)
{
    TempDir dir;
    // The shift binds tighter than |, so the size is 1048576 + 333 bytes. That leaves 13 bytes
    // past the last 64-byte block, which exercises the final partial block of the file reader.
    std::string big(1 << 20 | 333, '\0');
    std::mt19937 gen(3);
    for (auto& c : big) c = static_cast<char>(gen());
    const std::string path = dir.Write("big.bin", big);
    unsigned char a[16], b[16];
    ASSERT_EQ(
        1, Sorbel::GetBufferMd5(reinterpret_cast<unsigned char*>(&big[0]), static_cast<int>(big.size()), a));
    ASSERT_EQ(1, Sorbel::GetFileMd5W(Wide(path).c_str(), b));
    EXPECT_EQ(0, std::memcmp(a, b, 16));
    ASSERT_EQ(1, Sorbel::GetFileMd5A(path.c_str(), b));
    EXPECT_EQ(0, std::memcmp(a, b, 16));
}

// Names are refused by their base name with any letter case and with or without an extension, so
// con.txt, AUX and Lpt9.log fail. console.txt does not fail, because its base name is not a device
// name.
TEST(SorbelMd5, FileRefusals)
{
    TempDir dir;
    // Reserved device names are refused before anything is opened, even when such a file exists.
    const std::string con = dir.Write("con.txt", "x");
    const std::string aux = dir.Write("AUX", "x");
    const std::string lpt = dir.Write("Lpt9.log", "x");
    const std::string ok = dir.Write("console.txt", "x");
    unsigned char md5[16];
    EXPECT_EQ(0, Sorbel::GetFileMd5(Wide(con).c_str(), md5));
    EXPECT_EQ(0, Sorbel::GetFileMd5(Wide(aux).c_str(), md5));
    EXPECT_EQ(0, Sorbel::GetFileMd5A(lpt.c_str(), md5));
    EXPECT_EQ(1, Sorbel::GetFileMd5(Wide(ok).c_str(), md5));
    EXPECT_EQ(0, Sorbel::GetFileMd5(nullptr, md5));
    EXPECT_EQ(0, Sorbel::GetFileMd5A(nullptr, md5));

    // On failure the string forms clear their output instead of leaving the old text.
    std::string text = "stale";
    EXPECT_EQ(0, Sorbel::GetFileMd5StringA(dir.Path("missing").c_str(), text));
    EXPECT_EQ("", text);
    std::wstring wtext = L"stale";
    EXPECT_EQ(0, Sorbel::GetFileMd5StringW(Wide(dir.Path("missing")).c_str(), wtext));
    EXPECT_EQ(L"", wtext);
    // A folder opens but cannot be read: a read error, not the digest of nothing.
    EXPECT_EQ(0, Sorbel::GetFileMd5A(dir.Path("").c_str(), md5));
}

TEST(SorbelMd5, TextRoundTripAndStringToMd5Rules)
{
    unsigned char md5[16], back[16];
    // Bytes 3, 20, 37 and so on, stepping by 17, cover both small and large hex digits.
    for (int i = 0; i < 16; ++i) md5[i] = static_cast<unsigned char>(i * 17 + 3);
    wchar_t text[33];
    Sorbel::Md5ToString(md5, text);
    EXPECT_EQ(32u, std::wcslen(text));
    Sorbel::StringToMd5(text, back);
    EXPECT_EQ(0, std::memcmp(md5, back, 16));
    wchar_t text2[33];
    Sorbel::Md5ToStringW(md5, text2);
    EXPECT_EQ(0, std::wcscmp(text, text2));

    // Base-36 digits within a pair; another character ends the pair.
    std::memset(back, 0xEE, 16);
    // The expected values follow from taking each digit as 0-9 then a-z (0-35) and accumulating
    // v*16+d until a non-alphanumeric character. "ff" gives 15*16+15=255, "0g" gives 0*16+16=16,
    // and "z-" stops after z with 35.
    Sorbel::StringToMd5(L"ff0g-1z-00000000000000000000000000", back);
    EXPECT_EQ(255, back[0]);
    EXPECT_EQ(16, back[1]);
    EXPECT_EQ(0, back[2]);   // "-1": pair starts with a non-alphanumeric character
    EXPECT_EQ(35, back[3]);  // "z-": 'z' then the pair ends

    // A short text is read only up to its terminating 0.
    std::wstring shortText = L"0102";
    std::memset(back, 0xEE, 16);
    Sorbel::StringToMd5(shortText.c_str(), back);
    EXPECT_EQ(1, back[0]);
    EXPECT_EQ(2, back[1]);
    // Bytes past the text's end are set to 0, not left at 0xEE.
    for (int i = 2; i < 16; ++i) EXPECT_EQ(0, back[i]) << i;

    Sorbel::Md5ToString(nullptr, text);  // must not crash or write
    // A null output pointer must be tolerated as well.
    Sorbel::Md5ToStringA(md5, nullptr);
}

TEST(SorbelRandom, EngineValidationValueAndReference)
{
    // The value after 9999 discards is fixed for the default seed, and it pins the engine's exact
    // output.
    Sorbel::Internal::Mt11213b engine;  // default seed 5489
    engine.Discard(9999);
    EXPECT_EQ(3809585648u, engine());

    // Against the standard library's engine with the same parameters, from another seed.
    std::mersenne_twister_engine<uint32_t, 32, 351, 175, 19, 0xCCAB8EE7u, 11, 0xFFFFFFFFu, 7, 0x31B6AB00u, 15,
                                 0xFFE50000u, 17, 1812433253u>
        reference(0x5EED1234u);
    Sorbel::Internal::Mt11213b ours(0x5EED1234u);
    // 2000 outputs match step for step, which is more than one full state refill of 351 words.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(reference(), ours()) << i;
}

// Sorbel::rand returns engine outputs shifted right by one, so each value fits in a non-negative
// int.
TEST(SorbelRandom, SeededFromTheClockOnFirstUse)
{
    // Nothing else in this program draws from the shared engine, so this is its first use: the
    // sequence is that of the engine seeded with the current second.
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    std::vector<int> drawn;
    for (int i = 0; i < 1000; ++i) drawn.push_back(Sorbel::rand());
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    bool matched = false;
    // Both clock readings are tried, and any seconds between them, in case the second changed
    // during the draws.
    for (uint32_t seed = before; seed <= after && !matched; ++seed)
    {
        Sorbel::Internal::Mt11213b engine(seed);
        matched = true;
        for (int r : drawn) matched = matched && r == static_cast<int>(engine() >> 1);
    }
    EXPECT_TRUE(matched);
    for (int r : drawn) ASSERT_GE(r, 0);
}

}  // namespace
