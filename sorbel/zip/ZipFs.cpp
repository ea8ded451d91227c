#include "sorbel/zip/ZipFs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <vector>

#include "sorbel/zip/ZipTestFault.h"
#include "sorbel/zip/ZipText.h"
#include "sorbel/zip/ZipTime.h"

namespace Sorbel
{
namespace Zip
{

bool GetCurrentDir(std::wstring& dir)
{
    std::vector<char> buf(4096);
    if (::getcwd(buf.data(), buf.size()) == nullptr)
        return false;
    if (!Utf8ToWide(reinterpret_cast<const unsigned char*>(buf.data()), std::strlen(buf.data()), dir))
        return false;
    if (dir.empty() || dir.back() != L'/')
        dir.push_back(L'/');
    return true;
}

bool ResolveTarget(const std::wstring& baseDir, const wchar_t* path, TargetPath& target)
{
    const std::wstring p(path);
    if (p.empty())
        return false;
    const bool absolute = p[0] == L'/' || p[0] == L'\\';
    std::vector<std::wstring> parts;
    std::wstring cur;
    auto endPart = [&]()
    {
        if (cur == L".." && !absolute)
        {
            if (parts.empty())
                return false;
            parts.pop_back();
        }
        else if (!cur.empty() && cur != L".")
            parts.push_back(cur);
        cur.clear();
        return true;
    };
    for (wchar_t c : p)
    {
        if (c == L'/' || c == L'\\')
        {
            if (!endPart())
                return false;
        }
        else
            cur.push_back(c);
    }
    if (!endPart() || parts.empty())
        return false;
    std::vector<std::string> narrow(parts.size());
    for (std::size_t i = 0; i < parts.size(); i++)
    {
        if (!WideToUtf8(parts[i].data(), parts[i].size(), narrow[i]) || narrow[i].empty())
            return false;
    }
    target = TargetPath();
    target.name = narrow.back();
    narrow.pop_back();
    if (absolute)
    {
        // The caller's own path: its folders are taken as they stand.
        for (const std::string& part : narrow) target.root += "/" + part;
        if (target.root.empty())
            target.root = "/";
        return true;
    }
    if (!WideToUtf8(baseDir.data(), baseDir.size(), target.root) || target.root.empty())
        return false;
    target.folders = std::move(narrow);
    return true;
}

int OpenTargetFolder(const TargetPath& target)
{
    if (!MakeDirs(target.root))
        return -1;
    CountFolderOpen();
    int fd = ::open(target.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : target.folders)
    {
        if (fd < 0)
            return -1;
        const int next = OpenFolderBelow(fd, part);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

int OpenFolderBelow(int parentFd, const std::string& part)
{
    // Most folders exist by the time an entry needs them: made only when the open finds none.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    CountFolderOpen();
    const int fd = ::openat(parentFd, part.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    if (::mkdirat(parentFd, part.c_str(), 0777) != 0 && errno != EEXIST)
        return -1;
    CountFolderOpen();
    return ::openat(parentFd, part.c_str(), kFlags);
}

int OpenFoldersBelow(int dirFd, const std::string& folders)
{
    // openat2 has no C library wrapper on Debian 12.
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    CountFolderOpen();
    return static_cast<int>(::syscall(SYS_openat2, dirFd, folders.c_str(), &how, sizeof how));
}

bool OutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

namespace
{

// A fresh ".unzip-xxxxxxxx" name for each call. Seeded once per thread: setting up a random
// device per file cost more than the file's write. The callers create the name exclusively,
// so whatever the generator gives never lands on an existing file.
void NextTempName(char (&buf)[32])
{
    thread_local std::mt19937 random{std::random_device{}()};
    std::snprintf(buf, sizeof buf, ".unzip-%08x", static_cast<unsigned>(random()));
}

}  // namespace

int CreateTempBeside(int dirFd, mode_t mode, std::string& name)
{
    for (int attempt = 0; attempt < 100; attempt++)
    {
        char buf[32];
        NextTempName(buf);
        const int fd = ::openat(dirFd, buf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
        {
            name = buf;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int CreateUnnamedBeside(int dirFd, mode_t mode)
{
    if (HasZipTestFault(TestFault::kNoUnnamedFiles))
    {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

bool UnnamedFilesUnsupported(int error)
{
    // EISDIR: a kernel without O_TMPFILE sees only its O_DIRECTORY part and refuses to open the
    // folder for writing; EOPNOTSUPP: the file system has no unnamed files.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

LinkResult LinkUnnamed(int fd, int dirFd, const std::string& name, std::string& temp)
{
    // linkat(AT_EMPTY_PATH) would need CAP_DAC_READ_SEARCH; the fd's entry in /proc needs nothing.
    // The new name is never followed: an existing link there is EEXIST like any other file.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    temp.clear();
    if (HasZipTestFault(TestFault::kLinkRefused))
    {
        errno = EPERM;
        return LinkResult::kFailed;
    }
    if (::linkat(AT_FDCWD, self, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return LinkResult::kLinked;
    const int error = errno;
    if (error == ENOENT && ::faccessat(AT_FDCWD, self, F_OK, 0) != 0)
        return LinkResult::kNoProc;
    errno = error;  // ENOENT here: the folder itself is gone, which the caller may mend
    if (error != EEXIST)
        return LinkResult::kFailed;
    for (int attempt = 0; attempt < 100; attempt++)
    {
        char buf[32];
        NextTempName(buf);
        if (::linkat(AT_FDCWD, self, dirFd, buf, AT_SYMLINK_FOLLOW) == 0)
        {
            temp = buf;
            return LinkResult::kLinkedAsTemp;
        }
        if (errno != EEXIST)
            return LinkResult::kFailed;
    }
    return LinkResult::kFailed;
}

bool MakeDirs(const std::string& dir)
{
    std::string::size_type pos = 0;
    while (pos != std::string::npos)
    {
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenWidePath(const wchar_t* path, int flags, mode_t mode)
{
    std::string p;
    if (path == nullptr || !WideToUtf8(path, std::wcslen(path), p) || p.empty())
        return -1;
    return ::open(p.c_str(), flags, mode);
}

struct timespec FileTimeToTimespec(FILETIME ft)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(FileTimeToUnix(ft));
    ts.tv_nsec = static_cast<long>((ft % 10000000ULL) * 100);
    return ts;
}

}  // namespace Zip
}  // namespace Sorbel
