#include "platform/webserver/ServedPath.h"

#include <stdlib.h>

namespace PlatformNS
{
namespace
{
// The real path of an existing path, empty when it cannot be resolved.
std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string out(resolved);
    ::free(resolved);
    return out;
}
}  // namespace

bool RelativeFilePath(const std::string& requestPath, std::string& relative)
{
    if (requestPath.empty() || requestPath[0] != '/')
        return false;
    relative = requestPath.substr(1);
    if (relative.empty() || relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;)
    {
        const size_t slash = relative.find('/', start);
        const std::string segment = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string ServedFilePath(const std::string& root, const std::string& requestPath)
{
    std::string relative;
    if (!RelativeFilePath(requestPath, relative))
        return std::string();
    // The root is resolved on every request: a folder made or replaced
    // later is seen, and symbolic links inside it are judged by where they lead.
    const std::string realRoot = RealPath(root);
    if (realRoot.empty())
        return std::string();
    const std::string real = RealPath(realRoot + "/" + relative);
    if (real.size() <= realRoot.size() + 1 || real.compare(0, realRoot.size() + 1, realRoot + "/") != 0)
        return std::string();
    return real;
}
}  // namespace PlatformNS
