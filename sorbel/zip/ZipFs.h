#pragma once
// File-system helpers of the zip reader and writer.
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

#include "sorbel/internal/PosixFile.h"
#include "sorbel/zip/ZipTypes.h"

namespace Sorbel
{
namespace Zip
{

// The process's current folder with a trailing '/'.
bool GetCurrentDir(std::wstring& dir);
// The UTF-8 path for `path`: as given (with '/' separators) when absolute, else below `baseDir`.
// Empty and "." parts are dropped and ".." goes up one part; false when a relative path would climb
// out of the base folder or the text cannot be converted.
bool ResolveTarget(const std::wstring& baseDir, const wchar_t* path, std::string& target);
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
