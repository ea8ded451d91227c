/*
 * Tests the TEA, XTEA and RC4 helpers for length rules, round trips, refusal of bad arguments and
 * the exact byte layout. Two tests take the stream apart with the internal block primitives and
 * check the plain layout directly. TEA encryption draws its pad and salt bytes from std::rand, so
 * its output depends on the srand seed. Each XTEA-CBC encryption starts with a per-call random
 * first block.
 */
#include "sorbel/Cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sorbel/cipher/BlockCiphers.h"

namespace
{

const unsigned char kTeaKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
const unsigned kXteaKey[4] = {0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu};

// The same n and seed always give the same bytes.
std::vector<unsigned char> Pattern(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(static_cast<size_t>(n));
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
}

// Sizes the output with TEAEncryptLen and checks that encryption fills exactly that many bytes.
std::vector<unsigned char> TeaEncrypt(const std::vector<unsigned char>& in)
{
    std::vector<unsigned char> out(static_cast<size_t>(Sorbel::TEAEncryptLen(static_cast<int>(in.size()))));
    int outLen = static_cast<int>(out.size());
    EXPECT_EQ(1, Sorbel::TEAEncrypt(in.data(), static_cast<int>(in.size()), kTeaKey, out.data(), &outLen));
    EXPECT_EQ(static_cast<int>(out.size()), outLen);
    return out;
}

// The length is n + 10 rounded up to a multiple of 8. For example, n = 0 gives 10 and rounds to
// 16, n = 7 gives 17 and rounds to 24, and n = 15 gives 25 and rounds to 32. Negative n, and n
// large enough that adding 10 would overflow an int, give 0.
TEST(SorbelTea, EncryptLenRule)
{
    for (int n = 0; n <= 6; ++n) EXPECT_EQ(16, Sorbel::TEAEncryptLen(n)) << n;
    for (int n = 7; n <= 14; ++n) EXPECT_EQ(24, Sorbel::TEAEncryptLen(n)) << n;
    for (int n = 15; n <= 22; ++n) EXPECT_EQ(32, Sorbel::TEAEncryptLen(n)) << n;
    EXPECT_EQ(0, Sorbel::TEAEncryptLen(-1));
    EXPECT_EQ(0, Sorbel::TEAEncryptLen(0x7FFFFFFF));
}

TEST(SorbelTea, RoundTripEveryLength)
{
    for (int n = 0; n <= 64; ++n)
    {
        const auto plain = Pattern(n, static_cast<unsigned>(n));
        const auto cipher = TeaEncrypt(plain);
        // One spare byte past n, holding 0xEE, is discarded by the resize below.
        std::vector<unsigned char> back(static_cast<size_t>(n) + 1, 0xEE);
        // A capacity of exactly n succeeds and comes back as n, while n - 1 is refused.
        int cap = n;
        ASSERT_EQ(
            1, Sorbel::TEADecrypt(cipher.data(), static_cast<int>(cipher.size()), kTeaKey, back.data(), &cap))
            << n;
        ASSERT_EQ(n, cap);
        back.resize(static_cast<size_t>(n));
        EXPECT_EQ(plain, back) << n;
        if (n > 0)
        {
            int shortCap = n - 1;
            EXPECT_EQ(0, Sorbel::TEADecrypt(cipher.data(), static_cast<int>(cipher.size()), kTeaKey,
                                            back.data(), &shortCap))
                << n;
        }
    }
}

TEST(SorbelTea, EmptyInputPadsSixAndDecryptsToNothing)
{
    // An empty input has 10 bytes of overhead, which is padded with 6 bytes up to 16.
    const auto cipher = TeaEncrypt({});
    ASSERT_EQ(16u, cipher.size());
    unsigned char dummy[1];
    int cap = 0;
    EXPECT_EQ(1, Sorbel::TEADecrypt(cipher.data(), 16, kTeaKey, dummy, &cap));
    EXPECT_EQ(0, cap);
}

// The pad and salt bytes come from std::rand, so reseeding with the same value reproduces the
// output and another seed changes it.
TEST(SorbelTea, SameRandSequenceGivesSameOutput)
{
    const auto plain = Pattern(40, 9);
    std::srand(1234);
    const auto a = TeaEncrypt(plain);
    std::srand(1234);
    const auto b = TeaEncrypt(plain);
    std::srand(99);
    const auto c = TeaEncrypt(plain);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(SorbelTea, StructureMatchesAnIndependentDecipher)
{
    // Deciphers by the chaining rule directly from the block primitive and checks the plain layout:
    // header (pad in the low 3 bits), pad and salt bytes, the data, seven zero bytes.
    const auto plain = Pattern(21, 4);
    const auto cipher = TeaEncrypt(plain);
    const auto key = Sorbel::Internal::LoadTeaKey(kTeaKey);
    std::vector<unsigned char> stream;
    unsigned char prevC[8] = {0}, prevX[8] = {0};
    // Each step XORs the cipher block with the previous deciphered block, deciphers it, then XORs
    // the result with the previous cipher block. Both previous blocks start as zeros.
    for (size_t off = 0; off < cipher.size(); off += 8)
    {
        unsigned char x[8];
        for (int i = 0; i < 8; ++i) x[i] = cipher[off + i] ^ prevX[i];
        Sorbel::Internal::TeaDecryptBlock(key, x);
        for (int i = 0; i < 8; ++i) stream.push_back(x[i] ^ prevC[i]);
        std::memcpy(prevC, &cipher[off], 8);
        std::memcpy(prevX, x, 8);
    }
    const int pad = stream[0] & 7;
    // For 21 bytes, 21 + 10 = 31, so the pad is (8 - 7) % 8 = 1 and the stream is 32 bytes.
    EXPECT_EQ((8 - ((21 + 10) % 8)) % 8, pad);
    // The data follows one header byte, the pad bytes and two salt bytes, which puts it at offset
    // 3 + 1 = 4 here.
    EXPECT_EQ(std::vector<unsigned char>(stream.begin() + 3 + pad, stream.begin() + 3 + pad + 21), plain);
    EXPECT_EQ(std::vector<unsigned char>(7, 0), std::vector<unsigned char>(stream.end() - 7, stream.end()));
}

TEST(SorbelTea, EncryptChecksOutputCapacity)
{
    const auto plain = Pattern(10, 1);
    std::vector<unsigned char> out(40, 0xEE);
    int cap = Sorbel::TEAEncryptLen(10) - 1;
    // A capacity one byte short is refused before anything is written, so the buffer stays all
    // 0xEE.
    EXPECT_EQ(0, Sorbel::TEAEncrypt(plain.data(), 10, kTeaKey, out.data(), &cap));
    EXPECT_EQ(std::vector<unsigned char>(40, 0xEE), out);
    cap = 40;
    EXPECT_EQ(0, Sorbel::TEAEncrypt(plain.data(), -1, kTeaKey, out.data(), &cap));
    EXPECT_EQ(0, Sorbel::TEAEncrypt(plain.data(), 10, kTeaKey, nullptr, &cap));
    EXPECT_EQ(0, Sorbel::TEAEncrypt(plain.data(), 10, kTeaKey, out.data(), nullptr));
}

TEST(SorbelTea, DecryptRefusesBadInput)
{
    const auto plain = Pattern(30, 2);
    const auto cipher = TeaEncrypt(plain);
    std::vector<unsigned char> out(64);
    struct Case
    {
        int len;
        const char* why;
    };
    // The minimum stream is 16 bytes, so a single block is refused, as are lengths that are not
    // multiples of 8, zero and negative lengths.
    for (const Case& c : {Case{8, "one block"}, Case{12, "not a multiple"}, Case{17, "not a multiple"},
                          Case{0, "empty"}, Case{-8, "negative"}})
    {
        int cap = 64;
        EXPECT_EQ(0, Sorbel::TEADecrypt(cipher.data(), c.len, kTeaKey, out.data(), &cap)) << c.why;
    }
    // Wrong key and damaged data nearly always end at the zero tail.
    unsigned char otherKey[16];
    std::memcpy(otherKey, kTeaKey, 16);
    otherKey[3] ^= 1;
    int cap = 64;
    EXPECT_EQ(0,
              Sorbel::TEADecrypt(cipher.data(), static_cast<int>(cipher.size()), otherKey, out.data(), &cap));
    auto damaged = cipher;
    // A bit three bytes from the end lies in the last block, so decryption fails on the zero tail.
    damaged[damaged.size() - 3] ^= 0x40;
    cap = 64;
    EXPECT_EQ(
        0, Sorbel::TEADecrypt(damaged.data(), static_cast<int>(damaged.size()), kTeaKey, out.data(), &cap));
}

TEST(SorbelXtea, PublishedBlockVector)
{
    // The words are loaded with memcpy in host byte order and stored back the same way.
    const unsigned char in[8] = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    const unsigned char want[8] = {0xd0, 0xf3, 0x7d, 0x49, 0xb5, 0x2c, 0x61, 0x72};
    uint32_t a, b;
    std::memcpy(&a, in, 4);
    std::memcpy(&b, in + 4, 4);
    Sorbel::Internal::XteaEncrypt(kXteaKey, a, b);
    unsigned char got[8];
    std::memcpy(got, &a, 4);
    std::memcpy(got + 4, &b, 4);
    EXPECT_EQ(0, std::memcmp(want, got, 8));
    Sorbel::Internal::XteaDecrypt(kXteaKey, a, b);
    std::memcpy(got, &a, 4);
    std::memcpy(got + 4, &b, 4);
    EXPECT_EQ(0, std::memcmp(in, got, 8));
}

TEST(SorbelXteaCbc, RoundTripEveryLengthAndLengthRule)
{
    for (size_t n = 0; n <= 64; ++n)
    {
        const auto bytes = Pattern(static_cast<int>(n), static_cast<unsigned>(100 + n));
        const std::string plain(bytes.begin(), bytes.end());
        std::string cipher, back;
        Sorbel::XteaCbcEncrypt(cipher, plain, kXteaKey);
        // Output is the input rounded down to whole blocks plus 24 bytes: a random first block,
        // the padded last block and the check block. So 13 bytes give 8 + 24 = 32, and 0 bytes
        // give 24.
        ASSERT_EQ((n & ~size_t(7)) + 24, cipher.size()) << n;
        ASSERT_TRUE(Sorbel::XteaCbcDecrypt(back, cipher, kXteaKey)) << n;
        EXPECT_EQ(plain, back) << n;
    }
}

TEST(SorbelXteaCbc, LayoutMatchesAnIndependentDecipher)
{
    // CBC with a zero start vector: last block carries 8 - t padding bytes, the check block the sum.
    const std::string plain = "0123456789abc";  // one full block, t = 5
    std::string cipher;
    Sorbel::XteaCbcEncrypt(cipher, plain, kXteaKey);
    ASSERT_EQ(32u, cipher.size());
    std::vector<uint64_t> blocks;
    uint64_t prev = 0;
    for (size_t off = 0; off < cipher.size(); off += 8)
    {
        uint64_t c;
        std::memcpy(&c, &cipher[off], 8);
        uint32_t a = static_cast<uint32_t>(c), b = static_cast<uint32_t>(c >> 32);
        Sorbel::Internal::XteaDecrypt(kXteaKey, a, b);
        // Each deciphered block is XORed with the previous cipher block, starting from zero, so
        // blocks[0] is the random first block.
        blocks.push_back((uint64_t(a) | uint64_t(b) << 32) ^ prev);
        prev = c;
    }
    uint64_t p1, last;
    std::memcpy(&p1, "01234567", 8);
    // The 13-byte input leaves 5 bytes in the last block, so 3 padding bytes of value 3 follow.
    std::memcpy(&last, "89abc\x03\x03\x03", 8);
    EXPECT_EQ(p1, blocks[1]);
    EXPECT_EQ(last, blocks[2]);
    // The check block is the 64-bit wrapping sum of every earlier plain block, including the
    // random first one.
    EXPECT_EQ(blocks[0] + blocks[1] + blocks[2], blocks[3]);
}

TEST(SorbelXteaCbc, IvDiffersBetweenCalls)
{
    std::string a, b;
    Sorbel::XteaCbcEncrypt(a, "same", kXteaKey);
    Sorbel::XteaCbcEncrypt(b, "same", kXteaKey);
    // The random first block makes two encryptions of the same text differ.
    EXPECT_NE(a, b);
}

TEST(SorbelXteaCbc, RefusesBadStreams)
{
    std::string cipher;
    Sorbel::XteaCbcEncrypt(cipher, std::string(45, 'q'), kXteaKey);  // five full blocks
    // Lengths below 24 and lengths that are not multiples of 8 are refused without touching the
    // output.
    for (size_t len : {0, 8, 16, 23, 25})
    {
        std::string out = "untouched";
        EXPECT_FALSE(Sorbel::XteaCbcDecrypt(out, std::string(len, 'x'), kXteaKey)) << len;
        EXPECT_EQ("untouched", out) << len;
    }
    // Any single flipped bit is caught by the padding or the check block.
    for (size_t bit = 0; bit < cipher.size() * 8; ++bit)
    {
        std::string damaged = cipher, out;
        damaged[bit / 8] ^= static_cast<char>(1 << (bit % 8));
        EXPECT_FALSE(Sorbel::XteaCbcDecrypt(out, damaged, kXteaKey)) << bit;
    }
    const unsigned wrongKey[4] = {1, 2, 3, 4};
    std::string out;
    EXPECT_FALSE(Sorbel::XteaCbcDecrypt(out, cipher, wrongKey));
    // Dropping the final block is also refused.
    EXPECT_FALSE(Sorbel::XteaCbcDecrypt(out, cipher.substr(0, cipher.size() - 8), kXteaKey));
}

// Every 16-bit half of every word must avoid 0 and 0xFFFF over 2000 keys, and at least one key
// must differ from the first.
TEST(SorbelXteaCbc, GeneratedKeysHaveNoZeroOrFullHalves)
{
    unsigned first[4];
    Sorbel::GenerateRandomXteaKey(first);
    bool differs = false;
    for (int round = 0; round < 2000; ++round)
    {
        unsigned key[4];
        Sorbel::GenerateRandomXteaKey(key);
        for (unsigned w : key)
        {
            ASSERT_NE(0u, w & 0xFFFF);
            ASSERT_NE(0xFFFFu, w & 0xFFFF);
            ASSERT_NE(0u, w >> 16);
            ASSERT_NE(0xFFFFu, w >> 16);
        }
        differs = differs || std::memcmp(first, key, sizeof key) != 0;
    }
    EXPECT_TRUE(differs);
}

// Holds a key, a position in its key stream and the 16 key-stream bytes expected there, in hex.
struct Rc4Vector
{
    std::vector<unsigned char> key;
    size_t offset;
    const char* hex;
};

// Parses hex pairs in base 16 with std::stoi and stops at the terminator; an unpaired last digit
// is dropped.
std::vector<unsigned char> FromHex(const char* hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

TEST(SorbelRc4, Rfc6229KeyStreams)
{
    const std::vector<unsigned char> k40 = {1, 2, 3, 4, 5};
    const std::vector<unsigned char> k128 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Rc4Vector vectors[] = {
        {k40, 0, "b2396305f03dc027ccc3524a0a1118a8"},     {k40, 16, "6982944f18fc82d589c403a47a0d0919"},
        {k40, 240, "28cb1132c96ce286421dcaadb8b69eae"},   {k40, 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {k40, 4096, "ff25b58995996707e51fbdf08b34d875"},  {k128, 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {k128, 16, "5248c4959014126a6e8a84f11d1a9e1c"},   {k128, 240, "065902e4b620f6cc36c8589f66432f2b"},
        {k128, 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const auto& v : vectors)
    {
        // Encrypting zeros yields the raw key stream, and only its 16 bytes at the offset are
        // compared. The arguments run key, key length, output, output length, input, input length.
        std::vector<unsigned char> key = v.key, zeros(v.offset + 16, 0), out(v.offset + 16);
        ASSERT_EQ(1, Sorbel::RC4Encrypt(key.data(), static_cast<int>(key.size()), out.data(),
                                        static_cast<int>(out.size()), zeros.data(),
                                        static_cast<int>(zeros.size())));
        EXPECT_EQ(FromHex(v.hex), std::vector<unsigned char>(out.begin() + v.offset, out.end()))
            << key.size() << "@" << v.offset;
    }
}

TEST(SorbelRc4, InPlaceRoundTripAndRefusals)
{
    unsigned char key[] = "Secret";
    auto data = Pattern(100, 5);
    const auto original = data;
    // The same buffer may serve as input and output.
    ASSERT_EQ(1, Sorbel::RC4Encrypt(key, 6, data.data(), 100, data.data(), 100));
    EXPECT_NE(original, data);
    ASSERT_EQ(1, Sorbel::RC4Decrypt(key, 6, data.data(), 100, data.data(), 100));
    EXPECT_EQ(original, data);

    std::vector<unsigned char> out(100, 0xEE);
    const std::vector<unsigned char> untouched(100, 0xEE);
    // Refused when the output is shorter than the input, the key is null or empty, the input is
    // null or empty, or the output is null. Every refusal leaves the output buffer unchanged.
    EXPECT_EQ(0, Sorbel::RC4Encrypt(key, 6, out.data(), 99, data.data(), 100));
    EXPECT_EQ(0, Sorbel::RC4Encrypt(nullptr, 6, out.data(), 100, data.data(), 100));
    EXPECT_EQ(0, Sorbel::RC4Encrypt(key, 0, out.data(), 100, data.data(), 100));
    EXPECT_EQ(0, Sorbel::RC4Encrypt(key, 6, out.data(), 100, nullptr, 100));
    EXPECT_EQ(0, Sorbel::RC4Encrypt(key, 6, out.data(), 100, data.data(), 0));
    EXPECT_EQ(0, Sorbel::RC4Decrypt(key, 6, nullptr, 100, data.data(), 100));
    EXPECT_EQ(untouched, out);
}

}  // namespace
