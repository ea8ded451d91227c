#pragma once
// The downloader's file-system steps, on UTF-8 paths. Nothing here throws.
#include <cstddef>
#include <string>

namespace ORLUTIL
{
namespace DownloadFile
{
// True when `path` names an existing entry (a file of any size counts). An entry
// that cannot be examined (for example access denied) counts as absent: the
// download is tried and its write then fails in the open.
bool Exists(const std::wstring& path);

// Writes `data` to a temporary file in the folder of `path` and renames it over
// `path` once every byte was written and the file closed without error. On any
// failure the temporary file is removed, `path` is left as it was and the result
// is false.
bool WriteAtomically(const std::wstring& path, const char* data, size_t size);
}  // namespace DownloadFile
}  // namespace ORLUTIL
