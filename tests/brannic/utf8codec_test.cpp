/*
 * Checks the UTF-8 codec over every scalar value and over random bytes, requiring Encode,
 * EncodedLength, IsValid and Decode to agree.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "brannic/string/Utf8Codec.h"

namespace Utf8 = ORLUTIL::Utf8;

TEST(Utf8Codec, EveryScalarValueRoundTrips)
{
    std::wstring all;
    // The loop starts at 1 and skips the surrogate range, so the string holds every scalar value
    // except NUL.
    for (wchar_t c = 1; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all.push_back(c);
    const std::string enc = Utf8::Encode(all.data(), all.size());
    EXPECT_EQ(enc.size(), Utf8::EncodedLength(all.data(), all.size()));
    EXPECT_TRUE(Utf8::IsValid(enc.data(), enc.size()));
    EXPECT_EQ(Utf8::Decode(enc.data(), enc.size()), all);
}

TEST(Utf8Codec, RandomBytesNeverBreakTheDecoder)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round)
    {
        std::string bytes(rng() % 32, '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        const std::wstring w = Utf8::Decode(bytes.data(), bytes.size());
        EXPECT_LE(w.size(), bytes.size());
        // Whatever came out is valid text again.
        const std::string again = Utf8::Encode(w.data(), w.size());
        EXPECT_TRUE(Utf8::IsValid(again.data(), again.size()));
        // The input counts as valid exactly when decoding it and encoding it again gives back the
        // same bytes.
        EXPECT_EQ(Utf8::IsValid(bytes.data(), bytes.size()), again == bytes);
    }
}
