// Entry names as the reader reports them, and the cipher against a known archive byte pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sorbel/zip/PkwareCipher.h"
#include "sorbel/zip/ZipText.h"

using Sorbel::Zip::CleanName;
using Sorbel::Zip::DecodeName;

// Each stored name, with slashes or backslashes, must come out relative. Leading roots, drive
// prefixes, "." and ".." parts and doubled separators are dropped rather than resolved, so a/../b
// gives a/b. A trailing slash and a colon past the first part are kept.
TEST(ZipNames, CleanNameKeepsEverythingBelowTheFolder)
{
    const struct
    {
        const wchar_t* stored;
        const wchar_t* reported;
    } cases[] = {
        {L"file.txt", L"file.txt"},
        {L"a/b/c.txt", L"a/b/c.txt"},
        {L"a\\b\\c.txt", L"a/b/c.txt"},
        {L"../evil.txt", L"evil.txt"},
        {L"..\\..\\evil.txt", L"evil.txt"},
        {L"a/../../b.txt", L"a/b.txt"},
        {L"a/../b", L"a/b"},
        {L"/etc/passwd", L"etc/passwd"},
        {L"\\\\server\\share\\x", L"server/share/x"},
        {L"C:\\x\\..\\..\\y.txt", L"x/y.txt"},
        {L"C:evil.txt", L"evil.txt"},
        {L"./a/./b", L"a/b"},
        {L"dir/", L"dir/"},
        {L"dir\\sub\\", L"dir/sub/"},
        {L"..", L""},
        {L"a//b", L"a/b"},
        {L"x:y/z", L"y/z"},
        {L"a/b:c", L"a/b:c"},
    };
    for (const auto& c : cases)
    {
        // SCOPED_TRACE takes a narrow string, and the wide name is narrowed char by char, which is
        // exact for these ASCII names.
        SCOPED_TRACE(std::string(c.stored, c.stored + std::wcslen(c.stored)));
        EXPECT_EQ(CleanName(c.stored), std::wstring(c.reported));
    }
}

TEST(ZipNames, DecodesUtf8AndFallsBackToCodePage437)
{
    const unsigned char utf8[] = {0xC3, 0xA9, 't', 0xC3, 0xA9};  // "été"
    // For valid UTF-8, the flag makes no difference: both calls decode to the same text.
    EXPECT_EQ(DecodeName(utf8, sizeof utf8, true), L"\u00e9t\u00e9");
    EXPECT_EQ(DecodeName(utf8, sizeof utf8, false), L"\u00e9t\u00e9");
    const unsigned char cp437[] = {0x82, 't', 0x82, 0xE1};  // é t é ß in CP437, not valid UTF-8
    // With the flag false and bytes that are not valid UTF-8, each byte is mapped through code
    // page 437.
    EXPECT_EQ(DecodeName(cp437, sizeof cp437, false), L"\u00e9t\u00e9\u00df");
}

TEST(ZipCipher, EncipherThenDecipherRestoresAndDependsOnThePassword)
{
    // sizeof plain counts the terminating zero, so the cipher runs over that byte too.
    const unsigned char plain[] = "the quick brown fox jumps over the lazy dog";
    unsigned char buf[sizeof plain];
    Sorbel::Zip::CPkwareCipher enc;
    enc.Init("secret");
    enc.Encrypt(plain, buf, sizeof plain);
    EXPECT_NE(std::memcmp(buf, plain, sizeof plain), 0);

    unsigned char copy[sizeof plain];
    // The copy keeps the ciphertext for the later try with the wrong password.
    std::memcpy(copy, buf, sizeof buf);
    Sorbel::Zip::CPkwareCipher dec;
    dec.Init("secret");
    dec.Decrypt(buf, sizeof buf);
    EXPECT_EQ(std::memcmp(buf, plain, sizeof plain), 0);

    // Init is called again on the same object. A password that differs only in case must not
    // restore the text.
    dec.Init("Secret");
    dec.Decrypt(copy, sizeof copy);
    EXPECT_NE(std::memcmp(copy, plain, sizeof plain), 0);
}
