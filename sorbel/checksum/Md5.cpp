// MD5 digests of buffers and files, and their text forms.
#include <cctype>
#include <string>

#include "sorbel/Checksum.h"
#include "sorbel/checksum/Md5Core.h"
#include "sorbel/internal/PathText.h"
#include "sorbel/internal/PosixFile.h"

namespace Sorbel
{

namespace
{

const char kHexDigits[] = "0123456789abcdef";

// Device names that the file functions refuse, whatever the folder or extension, so a path read from
// elsewhere behaves the same on every platform this code has run on.
bool IsReservedDeviceName(const std::string& path)
{
    static const char* const kNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3",
                                         "COM4", "COM5", "COM6", "COM7", "COM8",   "COM9", "LPT1", "LPT2",
                                         "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8", "LPT9"};
    const size_t slash = path.find_last_of('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.resize(dot);
    if (name.empty() || name.size() > 6)
        return false;
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const char* reserved : kNames)
        if (name == reserved)
            return true;
    return false;
}

int Md5OfUtf8Path(const std::string& path, unsigned char* md5)
{
    if (md5 == nullptr || path.empty() || IsReservedDeviceName(path))
        return 0;
    Internal::CMd5 ctx;
    if (!Internal::ReadFileInPieces(path,
                                    [&ctx](const unsigned char* data, size_t n) { ctx.Update(data, n); }))
        return 0;  // the digest of a partial file must not pass for the file's
    ctx.Final(md5);
    return 1;
}

template <typename Ch>
void DigestText(const unsigned char* md5, Ch* out)
{
    for (int i = 0; i < 16; ++i)
    {
        out[2 * i] = static_cast<Ch>(kHexDigits[md5[i] >> 4]);
        out[2 * i + 1] = static_cast<Ch>(kHexDigits[md5[i] & 15]);
    }
    out[32] = 0;
}

// The digest text of the file at `path` as `fileMd5` finds it; the text is emptied on failure.
template <typename Ch>
int FileDigestText(const Ch* path, std::basic_string<Ch>& text, int (*fileMd5)(const Ch*, unsigned char*))
{
    text.clear();
    unsigned char md5[16];
    if (!fileMd5(path, md5))
        return 0;
    Ch buf[33];
    DigestText(md5, buf);
    text.assign(buf, 32);
    return 1;
}

// Digit value in the 0-9, a-z, A-Z alphabet, or -1.
int Base36Value(wchar_t ch)
{
    if (ch >= L'0' && ch <= L'9')
        return ch - L'0';
    if (ch >= L'a' && ch <= L'z')
        return ch - L'a' + 10;
    if (ch >= L'A' && ch <= L'Z')
        return ch - L'A' + 10;
    return -1;
}

}  // namespace

int GetBufferMd5(unsigned char* data, int len, unsigned char* md5)
{
    if (data == nullptr || md5 == nullptr || len <= 0)
        return 0;
    Internal::CMd5 ctx;
    ctx.Update(data, static_cast<size_t>(len));
    ctx.Final(md5);
    return 1;
}

int GetFileMd5(const wchar_t* path, unsigned char* md5)
{
    std::string utf8;
    if (!Internal::WideToUtf8(path, utf8))
        return 0;
    return Md5OfUtf8Path(utf8, md5);
}

int GetFileMd5W(const wchar_t* path, unsigned char* md5)
{
    return GetFileMd5(path, md5);
}

int GetFileMd5A(const char* path, unsigned char* md5)
{
    // Narrow text is UTF-8 already; the bytes go to the file system as they are.
    if (path == nullptr)
        return 0;
    return Md5OfUtf8Path(path, md5);
}

int GetFileMd5StringA(const char* path, std::string& text)
{
    return FileDigestText(path, text, GetFileMd5A);
}

int GetFileMd5StringW(const wchar_t* path, std::wstring& text)
{
    return FileDigestText(path, text, GetFileMd5);
}

void Md5ToString(const unsigned char* md5, wchar_t* out)
{
    if (md5 != nullptr && out != nullptr)
        DigestText(md5, out);
}

void Md5ToStringW(const unsigned char* md5, wchar_t* out)
{
    Md5ToString(md5, out);
}

void Md5ToStringA(const unsigned char* md5, char* out)
{
    if (md5 != nullptr && out != nullptr)
        DigestText(md5, out);
}

void StringToMd5(const wchar_t* text, unsigned char* md5)
{
    if (text == nullptr || md5 == nullptr)
        return;
    // Characters are read only up to the terminating 0, so a short text never leads past its end.
    int avail = 0;
    while (avail < 32 && text[avail] != 0) ++avail;
    for (int i = 0; i < 16; ++i)
    {
        unsigned value = 0;
        for (int k = 0; k < 2 && 2 * i + k < avail; ++k)
        {
            const int v = Base36Value(text[2 * i + k]);
            if (v < 0)
                break;  // ends this pair only; the next pair is read as usual
            value = value * 16 + static_cast<unsigned>(v);
        }
        md5[i] = static_cast<unsigned char>(value);
    }
}

}  // namespace Sorbel
