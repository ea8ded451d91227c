/*
 * Finds the folder of the running executable by reading the /proc/self/exe link, falling back to
 * the current working folder, and from it picks a folder for logs. Each folder result ends with
 * '/'. ProgramFolderNative and LogFolder compute theirs once, in function statics, and every later
 * call returns the same string. MakeFolders creates a path one level at a time, for LogFolder's
 * fallback folder.
 */
#include "brannic/fs/ProgramFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ORLUTIL
{
namespace FS
{
namespace
{
std::string CurrentFolder()
{
    // The buffer doubles from 256 bytes. The limit is checked before each doubling, so the largest
    // size tried is 2 MiB; past that, or on any error other than ERANGE, the result is "./".
    std::vector<char> buf(256);
    for (;;)
    {
        if (::getcwd(buf.data(), buf.size()) != nullptr)
        {
            std::string s(buf.data());
            return s.empty() || s.back() != '/' ? s + "/" : s;
        }
        if (errno != ERANGE || buf.size() > (1u << 20))
            return "./";
        buf.resize(buf.size() * 2);
    }
}

std::string WithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}
}  // namespace

std::string FolderOfLink(const char* link)
{
    std::vector<char> buf(256);
    for (;;)
    {
        // readlink writes no terminating NUL. A result that fills the whole buffer may be cut
        // short, so only a shorter result is trusted.
        const ssize_t n = ::readlink(link, buf.data(), buf.size());
        if (n < 0)
            return CurrentFolder();
        if (static_cast<size_t>(n) < buf.size())
        {
            std::string path(buf.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            // For example, "/opt/app/bin/run" gives "/opt/app/bin/", but "/run" would give "/", so
            // it goes to the current folder instead.
            if (slash == std::string::npos || slash == 0)
                return CurrentFolder();  // a relative or root-level target: never "/"
            return path.substr(0, slash + 1);
        }
        if (buf.size() > (1u << 20))
            return CurrentFolder();
        buf.resize(buf.size() * 2);
    }
}

const std::string& ProgramFolderNative()
{
    static const std::string folder = FolderOfLink("/proc/self/exe");
    return folder;
}

bool MakeFolders(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    // Starting at 1 skips the leading '/' of an absolute path, which would make an empty prefix.
    // For "/a/b", mkdir runs on "/a" and then "/a/b". An existing level (EEXIST) is passed over.
    for (size_t i = 1; i <= path.size(); ++i)
    {
        if (i == path.size() || path[i] == '/')
        {
            const std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st;
    // EEXIST is also returned when the name is an ordinary file, so the final stat confirms that a
    // folder is there.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::string& LogFolder()
{
    static const std::string folder = [] {
        const std::string& program = ProgramFolderNative();
        if (::access(program.c_str(), W_OK) == 0)
            return program;
        std::string state;
        // $XDG_STATE_HOME counts only when it is absolute; $HOME only needs to be non-empty.
        if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
            state = WithSlash(xdg);
        else if (const char* home = std::getenv("HOME"); home && *home)
            state = WithSlash(home) + ".local/state/";
        else
            return program;
        state += "corvane/";
        MakeFolders(state, 0700);
        return state;
    }();
    return folder;
}
}  // namespace FS
}  // namespace ORLUTIL
