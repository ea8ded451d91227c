#include "brannic/download/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "brannic/string/StringHelper.h"

namespace ORLUTIL
{
namespace DownloadFile
{
namespace
{
bool ToNative(const std::wstring& path, std::string& native)
{
    try
    {
        native = StringHelper::WtoUTF8(path);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return !native.empty();
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

bool Exists(const std::wstring& path)
{
    std::string native;
    if (!ToNative(path, native))
        return false;
    struct stat st;
    return ::stat(native.c_str(), &st) == 0;
}

bool WriteAtomically(const std::wstring& path, const char* data, size_t size)
{
    std::string native;
    if (!ToNative(path, native) || native.back() == '/')
        return false;
    // The temporary file sits in the target's own folder so the rename stays on
    // one file system and replaces the target in one step.
    const size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    std::string pattern = folder + ".download-XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data, size);
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.data(), native.c_str()) == 0)
        return true;
    ::unlink(temp.data());
    return false;
}
}  // namespace DownloadFile
}  // namespace ORLUTIL
