/*
 * Converts between numbered code pages and wide UTF-32 text. UTF-8 pages go to the project's own
 * codec; others go through an iconv descriptor opened for "CP" plus the number. Iconv closes only
 * a descriptor that opened. Run drives iconv over the whole input, grows the output buffer when it
 * fills, and writes a replacement for each unit iconv refuses.
 */
#include "brannic/string/CodePage.h"

#include <errno.h>
#include <iconv.h>

#include <vector>

#include "brannic/string/Utf8Codec.h"

namespace ORLUTIL
{
namespace CodePage
{
namespace
{
// iconv's name for the wide side: wchar_t holds UTF-32 in host order.
constexpr const char* kWideName = "UTF-32LE";
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");

class Iconv
{
public:
    Iconv(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            ::iconv_close(m_cd);
    }
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Code page 1252 becomes "CP1252"; whether iconv knows that name decides if the conversion runs or
// throws.
std::string CodePageName(unsigned short cp) { return "CP" + std::to_string(cp); }

// Runs the whole input through iconv. An input unit it cannot convert is
// skipped and `replacement` (bytes in the output encoding) written instead.
template <typename In>
std::vector<char> Run(Iconv& cv, const In* data, size_t length, size_t inUnit, const std::string& replacement)
{
    // Starts at four output bytes per input unit plus slack: 10 input units give 56 bytes. The
    // buffer is doubled on E2BIG, keeping what was already written.
    std::vector<char> out(length * 4 + 16);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    size_t inLeft = length * sizeof(In);
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (inLeft > 0)
    {
        // A return other than -1 means iconv consumed all remaining input.
        if (::iconv(cv.get(), &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
        {
            const size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ marks an invalid unit and EINVAL a sequence cut at the end; any other error
        // aborts the conversion.
        if (errno != EILSEQ && errno != EINVAL)
            throw ConversionError("Failed to convert!");
        // Unconvertible or cut input: replace one unit and go on.
        const size_t skip = inLeft < inUnit ? inLeft : inUnit;
        in += skip;
        inLeft -= skip;
        // Makes room for the whole replacement before it is copied byte by byte.
        if (dstLeft < replacement.size())
        {
            const size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2 + replacement.size());
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        for (char c : replacement)
        {
            *dst++ = c;
            --dstLeft;
        }
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
}
}  // namespace

bool IsUtf8(unsigned short cp) { return cp == 0 || cp == 65001; }

std::wstring ToWide(const char* data, size_t length, unsigned short cp)
{
    if (IsUtf8(cp))
        return Utf8::Decode(data, length);
    Iconv cv(kWideName, CodePageName(cp).c_str());
    if (!cv.ok())
        throw ConversionError("Failed to get wide length.");
    // U+FFFD as four little-endian bytes, matching the UTF-32LE output side.
    static const char kFffd[4] = {'\xFD', '\xFF', '\0', '\0'};
    const std::vector<char> bytes = Run(cv, data, length, 1, std::string(kFffd, 4));
    // Only whole wide units are kept; a trailing partial unit would be dropped.
    std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
    if (!out.empty())
        std::copy(bytes.begin(), bytes.begin() + out.size() * sizeof(wchar_t), reinterpret_cast<char*>(&out[0]));
    return out;
}

std::string FromWide(const wchar_t* data, size_t length, unsigned short cp)
{
    if (IsUtf8(cp))
        return Utf8::Encode(data, length);
    Iconv cv(CodePageName(cp).c_str(), kWideName);
    if (!cv.ok())
        throw ConversionError("Failed to get ansi length.");
    // Each wide character is one 4-byte input unit, and each refused one becomes a single '?'.
    const std::vector<char> bytes = Run(cv, data, length, sizeof(wchar_t), "?");
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace CodePage
}  // namespace ORLUTIL
