#pragma once
// Where the running program and its own files live. Header-only so the program
// shares the same rule as the utility library without the library exporting it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace ORLUTIL
{
namespace FS
{
namespace detail
{
inline std::string CurrentFolder()
{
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

inline std::string WithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}
}  // namespace detail

// The folder of a symbolic link's target, ending with '/' (readlink with a
// growing buffer). A failure, or a target at the root, gives the current folder:
// never the file-system root.
inline std::string FolderOfLink(const char* link)
{
    std::vector<char> buf(256);
    for (;;)
    {
        const ssize_t n = ::readlink(link, buf.data(), buf.size());
        if (n < 0)
            return detail::CurrentFolder();
        if (static_cast<size_t>(n) < buf.size())
        {
            std::string path(buf.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos || slash == 0)
                return detail::CurrentFolder();  // a relative or root-level target: never "/"
            return path.substr(0, slash + 1);
        }
        if (buf.size() > (1u << 20))
            return detail::CurrentFolder();
        buf.resize(buf.size() * 2);
    }
}

// Folder of the running executable as native bytes, ending with '/'.
inline const std::string& ProgramFolderNative()
{
    static const std::string folder = FolderOfLink("/proc/self/exe");
    return folder;
}

// Creates every missing folder of `path` with `mode`; true when it exists afterwards.
inline bool MakeFolders(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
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
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's home folder, ending with '/': $HOME when it is an absolute path,
// else the password database's entry for the real user. Empty when neither
// names one.
inline std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return detail::WithSlash(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::string();
    return detail::WithSlash(found->pw_dir);
}

// A per-user base folder, ending with '/': $variable when it is an absolute
// path, else the home folder followed by `homeRelative` (for example
// ".config/"). Empty when there is no home folder either.
inline std::string UserBaseFolder(const char* variable, const char* homeRelative)
{
    if (const char* value = std::getenv(variable); value && *value == '/')
        return detail::WithSlash(value);
    const std::string home = HomeFolder();
    return home.empty() ? home : home + homeRelative;
}

// Folder for logs and crash reports: the program folder when it is writable,
// else $XDG_STATE_HOME/corvane/ (default ~/.local/state/corvane/), made with
// mode 0700. Ends with '/'. Computed once per module.
inline const std::string& LogFolder()
{
    static const std::string folder = [] {
        const std::string& program = ProgramFolderNative();
        if (::access(program.c_str(), W_OK) == 0)
            return program;
        std::string state = UserBaseFolder("XDG_STATE_HOME", ".local/state/");
        if (state.empty())
            return program;
        state += "corvane/";
        MakeFolders(state, 0700);
        return state;
    }();
    return folder;
}
}  // namespace FS
}  // namespace ORLUTIL
