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

CPendingFile::CPendingFile(const std::wstring& target)
{
    if (!ToNative(target, m_target) || m_target.back() == '/')
        m_failed = true;
}

CPendingFile::~CPendingFile()
{
    __Discard();
}

bool CPendingFile::__Open()
{
    // In the target's own folder, so the rename stays on one file system and
    // replaces the target in one step.
    const size_t slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    const std::string pattern = folder + ".download-XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    m_fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (m_fd < 0)
        return false;
    m_temp = temp.data();
    return true;
}

bool CPendingFile::Write(const char* data, size_t size)
{
    if (m_failed || m_done)
        return false;
    if (m_fd < 0 && !__Open())
    {
        m_failed = true;
        return false;
    }
    if (!WriteAll(m_fd, data, size))
    {
        m_failed = true;
        return false;
    }
    m_written += size;
    return true;
}

bool CPendingFile::Commit()
{
    if (m_failed || m_done || m_fd < 0)
    {
        m_failed = true;
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 || ::rename(m_temp.c_str(), m_target.c_str()) != 0)
    {
        m_failed = true;
        __Discard();
        return false;
    }
    m_temp.clear();
    m_done = true;
    return true;
}

void CPendingFile::__Discard()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty())
    {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

bool WriteAtomically(const std::wstring& path, const char* data, size_t size)
{
    CPendingFile file(path);
    return file.Write(data, size) && file.Commit();
}
}  // namespace DownloadFile
}  // namespace ORLUTIL
