// Paths of built files and of the checkout, found at run time. Test and benchmark
// programs and everything they load or start are built into one bin/ folder, so a
// built file is looked up beside the running program; the checkout comes from the
// environment the test set-up fills in. No absolute path is compiled in, so the
// compiler cache serves the same objects to a checkout in any folder.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>

namespace corvanetest
{
// The folder holding the running program (bin/ of the build tree).
inline const std::string& ProgramFolder()
{
    static const std::string folder = [] {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
        const auto slash = exe.rfind('/');
        return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    }();
    return folder;
}

// A stable C string: macros hand these to exec, dlopen and setenv.
inline const char* Interned(std::string value)
{
    static std::mutex lock;
    static std::deque<std::string> kept;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& k : kept) {
        if (k == value) return k.c_str();
    }
    kept.push_back(std::move(value));
    return kept.back().c_str();
}

inline const char* BuiltFile(const char* name) { return Interned(ProgramFolder() + "/" + name); }

// The build tree: the parent of bin/.
inline const char* BinaryDir()
{
    const std::string& folder = ProgramFolder();
    return Interned(folder.substr(0, folder.rfind('/')));
}

// The checkout, as the test environment exported it (CORVANE_SOURCE_DIR).
inline const char* SourcePath(const char* relative = "")
{
    const char* root = ::getenv("CORVANE_SOURCE_DIR");
    std::string path = root ? root : ".";
    if (*relative) path += std::string("/") + relative;
    return Interned(std::move(path));
}
}  // namespace corvanetest
