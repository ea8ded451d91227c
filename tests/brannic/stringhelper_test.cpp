/*
 * Runs table-driven checks on the string conversion helpers. Each conversion between narrow
 * code-page text, wide text, UTF-8 and BSTR is tried in both directions. Malformed, empty, null
 * and unknown-code-page input, XML escaping and byte-limited truncation are each tied to an exact
 * result. A last test checks that the application folder lookup hands back one cached path ending
 * in a slash.
 */
#include <gtest/gtest.h>

#include <string>

#include "brannic/fs/FSHelper.h"
#include "brannic/string/StringHelper.h"

namespace SH = ORLUTIL::StringHelper;
using ORLUTIL::BSTR;
namespace Bstr = ORLUTIL::Bstr;

namespace
{
// "สวัสดี" (hello in Thai) as UTF-8 and in code page 874.
const std::string kThaiUtf8 = "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5";
const std::string kThai874 = "\xCA\xC7\xD1\xCA\xB4\xD5";
const std::wstring kThaiWide = L"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35";

// Returns the text of the std::exception that f throws, or an empty string when f returns
// normally; anything not derived from std::exception escapes and fails the test.
std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(StringHelper, ConversionTable)
{
    struct Case
    {
        const char* name;
        std::string narrow;
        SH::CodePage cp;
        std::wstring wide;
    } cases[] = {
        {"ascii", "Hello, world", 65001, L"Hello, world"},
        {"ascii cp0", "abc", 0, L"abc"},
        {"thai utf8", kThaiUtf8, 65001, kThaiWide},
        {"thai cp874", kThai874, 874, kThaiWide},
        {"4-byte", "\xF0\x9F\x98\x80x", 65001, std::wstring(1, wchar_t(0x1F600)) + L"x"},
        {"latin1 cp1252", "caf\xE9", 1252, L"caf\u00E9"},
        {"embedded nul", std::string("a\0b", 3), 65001, std::wstring(L"a\0b", 3)},
    };
    // Each row is checked three ways, so each row is also a lossless round trip. The embedded nul
    // row shows that the length-based forms convert past a NUL. The 4-byte row puts one code point
    // in a single wchar_t, which needs a wchar_t wider than 16 bits.
    for (const auto& c : cases)
    {
        EXPECT_EQ(SH::AtoW(c.narrow, c.cp), c.wide) << c.name;
        EXPECT_EQ(SH::WtoA(c.wide, c.cp), c.narrow) << c.name;
        EXPECT_EQ(SH::AtoW(c.narrow.data(), static_cast<unsigned>(c.narrow.size()), c.cp), c.wide) << c.name;
    }
    // These convert directly between code page 874 and UTF-8, with no wide string handled by the
    // test.
    EXPECT_EQ(SH::AtoUTF8(kThai874, 874), kThaiUtf8);
    EXPECT_EQ(SH::UTF8toA(kThaiUtf8, 874), kThai874);
    EXPECT_EQ(SH::UTF8toW(kThaiUtf8), kThaiWide);
    EXPECT_EQ(SH::WtoUTF8(kThaiWide), kThaiUtf8);
}

TEST(StringHelper, InvalidInputIsReplacedNotThrown)
{
    struct Case
    {
        std::string in;
        std::wstring want;
    } cases[] = {
        {"a\xFF" "b", L"a\uFFFDb"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xE0\xB8", L"\uFFFD"},                // cut sequence at the end
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    // The count of U+FFFD units in each case fixes how many replacements a malformed sequence
    // yields, so changing how the decoder resumes after a bad byte changes these results.
    for (const auto& c : cases)
        EXPECT_EQ(SH::UTF8toW(c.in), c.want);
    // A wide value that is no character is written as U+FFFD.
    EXPECT_EQ(SH::WtoUTF8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
    // A character the code page lacks becomes '?'.
    EXPECT_EQ(SH::WtoA(L"a\u4E2Db", 874), "a?b");
}

TEST(StringHelper, EmptyAndNullInputs)
{
    EXPECT_EQ(SH::AtoW(std::string(), 65001), L"");
    EXPECT_EQ(SH::AtoW(static_cast<const char*>(nullptr), 65001), L"");
    // A non-null pointer with length zero gives empty text, and the null pointer with length 5
    // below shows that null is checked before the length is used.
    EXPECT_EQ(SH::AtoW("abc", 0u, 65001), L"");
    EXPECT_EQ(SH::WtoA(static_cast<const wchar_t*>(nullptr), 65001), "");
    EXPECT_EQ(SH::UTF8toW(nullptr, 5), L"");
    // Empty text never asks for the code page, so even an unknown one gives empty text.
    EXPECT_EQ(SH::AtoW(std::string(), 1), L"");
    EXPECT_EQ(SH::AtoW("abc", 65001), L"abc");
}

TEST(StringHelper, UnknownCodePageThrowsTheFixedTexts)
{
    // AtoUTF8 fails with the same text as AtoW, so with an unknown code page it stops at its
    // narrow-to-wide step.
    EXPECT_EQ(ErrorOf([] { SH::AtoW("abc", 1); }), "Failed to get wide length.");
    EXPECT_EQ(ErrorOf([] { SH::WtoA(L"abc", 1); }), "Failed to get ansi length.");
    EXPECT_EQ(ErrorOf([] { SH::AtoUTF8("abc", 1); }), "Failed to get wide length.");
}

TEST(StringHelper, Bstr)
{
    const std::wstring withNul(L"ab\0cd", 5);
    // The source has a NUL in the middle, which shows how the two readers below differ: one stops
    // at that NUL, the other converts the full stored length.
    BSTR b = SH::WtoBSTR(withNul);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bstr::SysStringLen(b), 5u);
    EXPECT_EQ(SH::BSTRtoW(b), L"ab");                       // up to the first NUL
    EXPECT_EQ(SH::BSTRtoA(b, 65001), std::string("ab\0cd", 5));  // the whole length
    Bstr::SysFreeString(b);

    BSTR t = SH::AtoBSTR(kThaiUtf8, 65001);
    EXPECT_EQ(Bstr::SysStringLen(t), kThaiWide.size());
    EXPECT_EQ(SH::BSTRtoT(t, 0), kThaiWide);
    Bstr::SysFreeString(t);

    // Empty input still yields a non-null BSTR of length zero.
    BSTR e = SH::AtoBSTR(std::string(), 65001);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Bstr::SysStringLen(e), 0u);
    Bstr::SysFreeString(e);
    EXPECT_EQ(SH::BSTRtoW(nullptr), L"");
    EXPECT_EQ(SH::BSTRtoA(nullptr, 0), "");
    Bstr::SysFreeString(nullptr);
}

TEST(StringHelper, EscapeString)
{
    EXPECT_EQ(SH::escapeString(std::string("a<b & 'c'")), "a&lt;b &amp; &apos;c&apos;");
    EXPECT_EQ(SH::escapeString(std::string("\"x>y\"")), "&quot;x&gt;y&quot;");
    // Control bytes and bytes above 0x7F pass through unchanged; only the five markup characters
    // are replaced.
    EXPECT_EQ(SH::escapeString(std::string("plain \x01\xE0 text")), "plain \x01\xE0 text");
    EXPECT_EQ(SH::escapeString(kThaiWide + L"<"), kThaiWide + L"&lt;");
}

TEST(StringHelper, TruncateWString)
{
    const std::wstring thai10(10, L'\u0E2A'), thai20(20, L'\u0E2A');
    struct Case
    {
        std::wstring text;
        int maxBytes;
        size_t wantUnits;
    } cases[] = {
        {thai10, 12, 4},       // 30 bytes: k = 144 / 30 = 4
        {thai20, 12, 4},       // 12 units, 36 bytes: k = 4
        {L"abcdef", 4, 4},     // fits as bytes: cut to maxBytes units
        {L"abc", 10, 3},
        {thai10, 0, 0},
        {thai10, -5, 0},
        {L"", 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SH::truncateWString(c.text, c.maxBytes).size(), c.wantUnits) << c.maxBytes;

    // Far above 46340 units the shrink step needs 64-bit arithmetic: 60000 units
    // are 180000 bytes, so k = 60000 * 60000 / 180000 = 20000, whose 60000 bytes fit.
    const std::wstring big(100000, L'\u0E2A');
    const std::wstring cut = SH::truncateWString(big, 60000);
    EXPECT_EQ(cut.size(), 20000u);
    EXPECT_EQ(SH::WtoUTF8(cut).size(), 60000u);
}

TEST(FSHelper, AppFolderIsStableAndEndsWithSlash)
{
    // Both calls return the same object, so the folder is worked out once and cached.
    const std::wstring& a = ORLUTIL::FSHelper::GetAppFolder();
    const std::wstring& b = ORLUTIL::FSHelper::GetAppFolder();
    EXPECT_EQ(&a, &b);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), L'/');
    EXPECT_NE(a, L"/");
}
