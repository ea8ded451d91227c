/*
 * Carries out the downloader's file steps through POSIX calls on UTF-8 paths. CPendingFile creates
 * a mkostemp file in the target's folder on the first Write. Commit closes that file, after an
 * fsync when durable, and renames it over the target. A failed step, or destruction without
 * Commit, goes through __Discard, which closes and unlinks the temporary file. m_failed stays set
 * once set, so later Writes and Commits refuse. RemoveStaleTemporaries sweeps old temporaries
 * carrying the same prefix, and WriteAtomically joins a durable pending file with one Write and
 * one Commit.
 */
#include "brannic/download/LocalFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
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
    // An empty result counts as failure too, which also keeps m_target.back() in the constructor
    // from being called on an empty string.
    return !native.empty();
}

// The name of every temporary file starts so, followed by six random characters.
const char kTempPrefix[] = ".download-";

// The folder part of a path, with its trailing '/'; empty for a bare name.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // A short write advances the pointer and loops again. EINTR retries without moving, and
        // any other error fails the whole write.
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

void RemoveStaleTemporaries(const std::wstring& target)
{
    std::string native;
    if (!ToNative(target, native))
        return;
    const std::string folder = FolderOf(native);
    {
        static std::mutex lock;
        static std::set<std::string> done;
        std::lock_guard<std::mutex> hold(lock);
        // Only the first call for each folder sweeps it. The set gains one entry per distinct
        // folder and is never cleared.
        if (!done.insert(folder).second)
            return;
    }
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr)
    {
        ::close(dirFd);
        return;
    }
    const time_t dayAgo = ::time(nullptr) - 24 * 60 * 60;
    const size_t prefixLen = std::strlen(kTempPrefix);
    while (const dirent* e = ::readdir(dir))
    {
        const char* name = e->d_name;
        // Only names made of the prefix plus exactly six characters, the length that mkostemp puts
        // in place of XXXXXX, are candidates.
        if (std::strncmp(name, kTempPrefix, prefixLen) != 0 || std::strlen(name) != prefixLen + 6)
            continue;
        struct stat st;
        // Symlinks are not followed, and only regular files last written more than a day ago are
        // removed, so a temporary file that a running download is still writing stays.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= dayAgo)
            continue;
        ::unlinkat(dirFd, name, 0);
    }
    ::closedir(dir);
}

bool CPendingFile::__Open()
{
    // In the target's own folder, so the rename stays on one file system and
    // replaces the target in one step.
    const std::string pattern = FolderOf(m_target) + kTempPrefix + "XXXXXX";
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
    // With durability off, no fsync runs and synced is true. The close result is still checked,
    // since close can report a write error that surfaced late.
    const bool synced = !m_durable || ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced || ::rename(m_temp.c_str(), m_target.c_str()) != 0)
    {
        m_failed = true;
        __Discard();
        return false;
    }
    // Clearing the temporary file's name leaves the destructor's __Discard with nothing to unlink
    // once the rename has succeeded.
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
    file.SetDurable(true);
    return file.Write(data, size) && file.Commit();
}
}  // namespace DownloadFile
}  // namespace ORLUTIL
