#pragma once
// File-system helpers of the zip reader and writer.
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "sorbel/internal/PosixFile.h"
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{
namespace Zip
{

// The process's current folder with a trailing '/'.
bool GetCurrentDir(std::wstring& dir);
// Where an entry goes: `root` is opened as it stands (the base folder, or for an
// absolute path the folder the caller named), the `folders` below it one by one
// without following links, and `name` is the last part.
struct TargetPath
{
    std::string root;
    std::vector<std::string> folders;
    std::string name;
};
// Splits `path` (UTF-8 result, '\\' and '/' both separate): an absolute path as given;
// otherwise below `baseDir`, with empty and "." parts dropped and ".." going up one
// part. False when a relative path would climb out of the base folder, names no
// part, or the text cannot be converted.
bool ResolveTarget(const std::wstring& baseDir, const wchar_t* path, TargetPath& target);
// Creates the root (with its parents) and the folders below it, and opens the
// innermost one; -1 when a step fails or a part below the root is a link or not a
// folder.
int OpenTargetFolder(const TargetPath& target);
// Opens the folder `part` of the folder `parentFd` (or, from AT_FDCWD, the folder
// at the path `part`), made when missing; -1 when that fails or its last part is a
// link or not a folder.
int OpenFolderBelow(int parentFd, const std::string& part);
// Opens the folder `folders` (parts joined by '/') below the folder `dirFd` in one call, refusing a
// link at any level as OpenFolderBelow does part by part, and making none; -1 when that fails (errno
// ENOSYS or EPERM: the kernel or its sandbox has no such call, the caller goes part by part).
int OpenFoldersBelow(int dirFd, const std::string& folders);
// Whether an open failed with `error` because the process or the system has no
// descriptor left.
bool OutOfDescriptors(int error);
// Creates a new file with a fresh temporary name in the folder `dirFd`, for
// writing; -1 on failure. `name` receives its name.
int CreateTempBeside(int dirFd, mode_t mode, std::string& name);
// Creates an unnamed file (O_TMPFILE) in the folder `dirFd`, for writing; -1 on failure. It
// vanishes with its last handle until LinkUnnamed gives it a name, so a crash leaves nothing.
int CreateUnnamedBeside(int dirFd, mode_t mode);
// Whether CreateUnnamedBeside failed with `error` because the kernel or the file system has no
// unnamed files (the caller then takes a named temporary file instead).
bool UnnamedFilesUnsupported(int error);
enum class LinkResult
{
    kLinked,        // the file now has the name
    kLinkedAsTemp,  // the name exists: the file got a fresh temporary name (in `temp`) instead
    kNoProc,        // /proc is not mounted: the file cannot be linked by its handle
    kFailed,        // errno tells why
};
// Gives the unnamed file `fd` the name `name` in the folder `dirFd` (made in that folder's file
// system). An existing name is left to the caller, which renames the temporary name over it.
LinkResult LinkUnnamed(int fd, int dirFd, const std::string& name, std::string& temp);
// Creates the folder and its missing parents.
bool MakeDirs(const std::string& dir);
// The library's one pair of whole-write and interrupted-read loops.
using Internal::ReadSomeFd;
using Internal::WriteAllFd;
// Opens the file at a wide path (UTF-8 on disk) with open(2)'s `flags` and `mode`; -1 when the path
// is missing, empty or cannot be converted, or the open fails.
int OpenWidePath(const wchar_t* path, int flags, mode_t mode = 0);
struct timespec FileTimeToTimespec(FILETIME ft);

}  // namespace Zip
}  // namespace Sorbel
