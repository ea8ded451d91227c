#pragma once
// A fresh folder for a fuzz target's files, in memory (/dev/shm) when the
// system has it: the targets write and remove files on every input. It is
// removed with its content when the process exits normally (a crash leaves it
// for inspection).
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace FuzzSupport
{
inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    std::remove(path);
    return 0;
}

// Everything below `folder`, and the folder itself unless keepFolder.
inline void RemoveTree(const std::string& folder, bool keepFolder)
{
    ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (keepFolder)
        ::mkdir(folder.c_str(), 0700);
}

inline std::string& ScratchFolderPath()
{
    static std::string path;
    return path;
}

inline std::string MakeScratchFolder(const char* label)
{
    struct stat info;
    const std::string parent = (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) ? "/dev/shm" : "/tmp";
    std::string pattern = parent + "/corvane-fuzz-" + label + "-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr)
        std::abort();
    ScratchFolderPath() = pattern;
    std::atexit([] { RemoveTree(ScratchFolderPath(), false); });
    return pattern;
}
}  // namespace FuzzSupport
