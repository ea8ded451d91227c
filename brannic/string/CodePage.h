#pragma once
// Conversions between named code pages and wide text, over iconv. Code page 0
// (the system's narrow text) and 65001 are UTF-8 and go through our own codec.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace ORLUTIL
{
namespace CodePage
{
// A refused conversion carries one of the fixed texts "Failed to get wide length.",
// "Failed to get ansi length." or "Failed to convert!".
class ConversionError : public std::exception
{
public:
    explicit ConversionError(const char* text) : m_text(text) {}
    const char* what() const noexcept override { return m_text; }

private:
    const char* m_text;  // always a literal
};

bool IsUtf8(unsigned short cp);
// Characters the code page cannot express become U+FFFD (to wide) or '?' (to
// narrow), as the system's default replacement does. Throws ConversionError for
// a code page that is not known.
std::wstring ToWide(const char* data, size_t length, unsigned short cp);
std::string FromWide(const wchar_t* data, size_t length, unsigned short cp);
}  // namespace CodePage
}  // namespace ORLUTIL
