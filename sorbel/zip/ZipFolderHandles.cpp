#include "sorbel/zip/ZipFolderHandles.h"

#include <unistd.h>

#include <algorithm>

namespace Sorbel
{
namespace Zip
{

CFolderHandles::~CFolderHandles()
{
    Clear();
}

int CFolderHandles::Open(const TargetPath& target, bool fresh)
{
    std::string key = target.root;
    for (const std::string& part : target.folders)
    {
        key.push_back('\0');  // no part holds one: different folder lists give different keys
        key += part;
    }
    auto found = std::find_if(kept_.begin(), kept_.end(), [&key](const Kept& k) { return k.key == key; });
    if (found != kept_.end())
    {
        if (!fresh)
        {
            found->lastUse = ++uses_;
            return found->fd;
        }
        ::close(found->fd);
        kept_.erase(found);
    }
    const int fd = OpenTargetFolder(target, false);
    if (fd < 0)
        return -1;
    if (kept_.size() >= kMostKept)
    {
        const auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                             [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
        ::close(oldest->fd);
        kept_.erase(oldest);
    }
    kept_.push_back(Kept{std::move(key), fd, ++uses_});
    return fd;
}

void CFolderHandles::Clear()
{
    for (const Kept& k : kept_) ::close(k.fd);
    kept_.clear();
}

}  // namespace Zip
}  // namespace Sorbel
