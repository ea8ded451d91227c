#pragma once
// Where the running program and its own files live (internal to brannic).
#include <string>

namespace ORLUTIL
{
namespace FS
{
// Folder of the running executable as native bytes, ending with '/'. When the
// executable cannot be read, the current folder; never the file-system root.
const std::string& ProgramFolderNative();

// Folder for logs and crash reports: the program folder when it is writable,
// else $XDG_STATE_HOME/corvane/ (default ~/.local/state/corvane/), made with
// mode 0700. Ends with '/'. Computed once.
const std::string& LogFolder();

// Creates every missing folder of `path` with `mode`; true when it exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

// The readlink rule behind ProgramFolderNative, for any link (tests use it).
std::string FolderOfLink(const char* link);
}  // namespace FS
}  // namespace ORLUTIL
