// Wide record-folder paths to UTF-8, independent of the process locale.
#include "dunmerelib/common/WidePath.h"

#include <gtest/gtest.h>

using Dunmere::WideToUtf8;

// The cases sit on each UTF-8 length boundary: up to 0x7F takes one byte, up to 0x7FF two, up to
// 0xFFFF three, and up to 0x10FFFF four; for example é (0xE9) becomes C3 A9.
TEST(WideToUtf8, EncodesEveryLengthAndRefusesNonScalars)
{
    const std::pair<std::wstring, std::string> good[] = {
        {L"", ""},
        {L"/tmp/records", "/tmp/records"},
        {std::wstring(1, wchar_t(0x7F)), "\x7F"},
        {std::wstring(1, wchar_t(0x80)), "\xC2\x80"},
        {L"caf\u00E9", "caf\xC3\xA9"},
        {std::wstring(1, wchar_t(0x7FF)), "\xDF\xBF"},
        {std::wstring(1, wchar_t(0x800)), "\xE0\xA0\x80"},
        {L"\u0E44\u0E17\u0E22", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
        {std::wstring(1, wchar_t(0xFFFF)), "\xEF\xBF\xBF"},
        {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
        {std::wstring(1, wchar_t(0x10FFFF)), "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : good)
    {
        // The "stale" start checks that the output is replaced, not appended to.
        std::string utf8 = "stale";
        ASSERT_TRUE(WideToUtf8(c.first, utf8));
        EXPECT_EQ(utf8, c.second);
    }
    // Surrogates, values past 0x10FFFF and an embedded NUL are refused, and on failure the output
    // is left empty.
    const wchar_t bad[] = {wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000), wchar_t(0)};
    for (wchar_t c : bad)
    {
        std::string utf8 = "stale";
        EXPECT_FALSE(WideToUtf8(std::wstring(L"a") + c + L"b", utf8)) << static_cast<unsigned long>(c);
        EXPECT_TRUE(utf8.empty());
    }
}
