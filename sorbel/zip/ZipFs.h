#pragma once
// File-system helpers of the zip reader and writer.
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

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
// Writes all bytes, retrying short and interrupted writes.
bool WriteAllFd(int fd, const void* buf, std::size_t n);
// Reads up to n bytes, retrying interrupted reads; the count read, 0 at the end, -1 on error.
ssize_t ReadSomeFd(int fd, void* buf, std::size_t n);
struct timespec FileTimeToTimespec(FILETIME ft);

}  // namespace Zip
}  // namespace Sorbel
