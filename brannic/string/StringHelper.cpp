/*
 * Provides the library's named narrow, wide, UTF-8 and BSTR conversions. All of them are built on
 * two helpers that turn null or empty input into an empty result before calling the code-page
 * converter. The T forms are wide on this build and reuse the W forms. BSTR results come from
 * Bstr::SysAllocStringLen and are released with SysFreeString. The file also escapes XML special
 * characters and cuts wide text to a UTF-8 byte budget.
 */
#include "brannic/string/StringHelper.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "brannic/string/CodePage.h"
#include "brannic/string/Utf8Codec.h"

namespace ORLUTIL
{
namespace StringHelper
{
namespace
{
// CodePage::IsUtf8 accepts 65001, so calls using this value take the built-in UTF-8 codec.
constexpr CodePage kUtf8 = 65001;

size_t LengthOf(const char* text) { return text ? std::strlen(text) : 0; }
size_t LengthOf(const wchar_t* text) { return text ? std::wcslen(text) : 0; }

// Null or zero-length input returns empty without reaching the converter, so empty input never
// throws, even for an unknown code page.
std::wstring ToWide(const char* text, size_t length, CodePage cp)
{
    if (text == nullptr || length == 0)
        return std::wstring();
    return ::ORLUTIL::CodePage::ToWide(text, length, cp);
}

std::string FromWide(const wchar_t* text, size_t length, CodePage cp)
{
    if (text == nullptr || length == 0)
        return std::string();
    return ::ORLUTIL::CodePage::FromWide(text, length, cp);
}

// A null return from a failed allocation passes straight through to the caller.
BSTR MakeBstr(const std::wstring& text) { return Bstr::SysAllocStringLen(text.data(), static_cast<unsigned>(text.size())); }
}  // namespace

std::wstring AtoW(const std::string& text, CodePage cp) { return ToWide(text.data(), text.size(), cp); }
std::wstring AtoW(const char* text, CodePage cp) { return ToWide(text, LengthOf(text), cp); }
// With an explicit length, embedded NULs are converted instead of ending the text.
std::wstring AtoW(const char* text, unsigned length, CodePage cp) { return ToWide(text, length, cp); }
std::wstring AtoT(const std::string& text, CodePage cp) { return AtoW(text, cp); }
std::wstring AtoT(const char* text, CodePage cp) { return AtoW(text, cp); }
std::wstring AtoT(const char* text, unsigned length, CodePage cp) { return AtoW(text, length, cp); }

std::string WtoA(const std::wstring& text, CodePage cp) { return FromWide(text.data(), text.size(), cp); }
std::string WtoA(const wchar_t* text, CodePage cp) { return FromWide(text, LengthOf(text), cp); }
std::string WtoA(const wchar_t* text, unsigned length, CodePage cp) { return FromWide(text, length, cp); }
std::string TtoA(const std::wstring& text, CodePage cp) { return WtoA(text, cp); }

std::wstring WtoT(const std::wstring& text, CodePage) { return text; }
// The pointer form stops at the first NUL; a null pointer gives an empty string.
std::wstring WtoT(const wchar_t* text, CodePage) { return text ? std::wstring(text) : std::wstring(); }
std::wstring WtoT(const wchar_t* text, unsigned length, CodePage)
{
    return text ? std::wstring(text, length) : std::wstring();
}
std::wstring TtoW(const std::wstring& text, CodePage cp) { return WtoT(text, cp); }

BSTR AtoBSTR(const std::string& text, CodePage cp) { return MakeBstr(AtoW(text, cp)); }
BSTR AtoBSTR(const char* text, unsigned length, CodePage cp) { return MakeBstr(AtoW(text, length, cp)); }
BSTR WtoBSTR(const std::wstring& text) { return MakeBstr(text); }
// A null pointer forces length 0, so the result is an empty, terminated BSTR rather than
// zero-filled units.
BSTR WtoBSTR(const wchar_t* text, unsigned length) { return Bstr::SysAllocStringLen(text, text ? length : 0); }
BSTR TtoBSTR(const std::wstring& text, CodePage) { return WtoBSTR(text); }

// Uses the stored length, so NULs inside the BSTR are converted too.
std::string BSTRtoA(BSTR bstr, CodePage cp) { return FromWide(bstr, Bstr::SysStringLen(bstr), cp); }
std::wstring BSTRtoW(BSTR bstr)
{
    // A null or empty BSTR returns before its text is read.
    if (Bstr::SysStringLen(bstr) == 0)
        return std::wstring();
    return std::wstring(bstr);  // up to the first NUL
}
std::wstring BSTRtoT(BSTR bstr, CodePage) { return BSTRtoW(bstr); }

std::string WtoUTF8(const std::wstring& text) { return WtoA(text, kUtf8); }
std::string WtoUTF8(const wchar_t* text, unsigned length) { return WtoA(text, length, kUtf8); }
std::wstring UTF8toW(const std::string& text) { return AtoW(text, kUtf8); }
std::wstring UTF8toW(const char* text, unsigned length) { return AtoW(text, length, kUtf8); }
// Goes through wide text, so characters the source page lacks reach UTF-8 as U+FFFD.
std::string AtoUTF8(const std::string& text, CodePage cp) { return WtoA(AtoW(text, cp), kUtf8); }
std::string AtoUTF8(const char* text, unsigned length, CodePage cp) { return WtoA(AtoW(text, length, cp), kUtf8); }
// Characters the target page cannot express become '?'.
std::string UTF8toA(const std::string& text, CodePage cp) { return WtoA(AtoW(text, kUtf8), cp); }
std::string UTF8toA(const char* text, unsigned length, CodePage cp) { return WtoA(AtoW(text, length, kUtf8), cp); }

std::string escapeString(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        // Only these five characters are replaced. Every other byte, including those of UTF-8
        // sequences, is copied unchanged.
        switch (c)
        {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Round-trips through UTF-8 so the narrow escaper can handle wide text.
std::wstring escapeString(const std::wstring& text) { return UTF8toW(escapeString(WtoUTF8(text))); }

std::wstring truncateWString(const std::wstring& text, const int& maxBytes)
{
    // A zero or negative budget gives empty text.
    if (maxBytes <= 0)
        return std::wstring();
    // 64-bit arithmetic: k*k overflows 32 bits once k passes 46340.
    // k starts at the budget even when the text is shorter (so ten 3-byte
    // characters in 12 bytes shrink to 12*12/30 = 4).
    const int64_t limit = maxBytes;
    const int64_t size = static_cast<int64_t>(text.size());
    int64_t k = limit;
    auto unitsOf = [size](int64_t units) { return static_cast<size_t>(units < size ? units : size); };
    // Guesses a prefix of k units and shrinks k by the overrun ratio, k*k/n, until the prefix's
    // UTF-8 length n fits. Since n exceeds the limit, which is never below k, each pass makes k
    // smaller. Example: a limit of 10 over 3-byte characters gives k=10 and n=30, then k=3 and
    // n=9, which fits, so three characters are kept.
    int64_t n = static_cast<int64_t>(Utf8::EncodedLength(text.data(), unitsOf(k)));
    while (n > limit)
    {
        k = k * k / n;
        n = static_cast<int64_t>(Utf8::EncodedLength(text.data(), unitsOf(k)));
    }
    // k is never grown back, so the result may use fewer bytes than the budget allows.
    return text.substr(0, unitsOf(k));
}
}  // namespace StringHelper
}  // namespace ORLUTIL
