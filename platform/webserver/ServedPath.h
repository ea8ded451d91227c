#pragma once
// Which file a request path names below the served folder. The path comes from
// any program on this machine, so it is judged twice: as text (no dot or
// dot-dot segment, no empty one, no backslash, no NUL) before the file system
// is asked anything, then by the real path the file system resolves it to
// (symbolic links included), which must lie inside the folder's own real path.
#include <string>

namespace PlatformNS
{
// The decoded request path as a path below the root ("a/b.html"), or false when
// it is not a plain relative path.
bool RelativeFilePath(const std::string& requestPath, std::string& relative);

// The real path of the file that the decoded request path names below `root`;
// empty when the path is refused or leads to nothing inside the root.
std::string ServedFilePath(const std::string& root, const std::string& requestPath);
}  // namespace PlatformNS
