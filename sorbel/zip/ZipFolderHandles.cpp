#include "sorbel/zip/ZipFolderHandles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace Sorbel
{
namespace Zip
{

namespace
{

bool SameFolder(const struct stat& st, dev_t dev, ino_t ino)
{
    return S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

void CloseKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

}  // namespace

CFolderHandles::~CFolderHandles()
{
    Clear();
}

int CFolderHandles::Open(const TargetPath& target, bool fresh)
{
    if (loose_ >= 0)
        ::close(loose_);
    loose_ = -1;
    int fd = __OpenKept(target, fresh);
    if (fd < 0 && OutOfDescriptors(errno))
    {
        // An open without the kept handles holds at most two at a time: it lands wherever the
        // entry would have landed before any handle was kept.
        Clear();
        fd = loose_ = OpenTargetFolder(target);
    }
    return fd;
}

int CFolderHandles::__OpenKept(const TargetPath& target, bool fresh)
{
    if (target.folders.empty())
        return __OpenRoot(target.root, fresh);
    std::string key = target.root;
    for (const std::string& part : target.folders)
    {
        key.push_back('\0');  // no part holds one: different folder lists give different keys
        key += part;
    }
    const std::size_t hash = std::hash<std::string>()(key);
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&](const Kept& k) { return k.hash == hash && k.key == key; });
    if (found != kept_.end())
    {
        if (!fresh && __StillThere(found->steps))
            return found->fd;
        ::close(found->fd);
        kept_.erase(found);
    }
    const int rootFd = __OpenRoot(target.root, false);
    return rootFd < 0 ? -1 : __OpenBelowRoot(rootFd, target, std::move(key), hash);
}

bool CFolderHandles::__StillThere(const std::vector<Step>& steps)
{
    struct stat st;
    return std::all_of(steps.begin(), steps.end(),
                       [&st](const Step& step)
                       {
                           return ::fstatat(AT_FDCWD, step.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  SameFolder(st, step.dev, step.ino);
                       });
}

int CFolderHandles::__OpenRoot(const std::string& root, bool fresh)
{
    struct stat st;
    // The root is taken as it stands, links followed, as OpenTargetFolder opens it.
    if (rootFd_ >= 0 && !fresh && root == root_.path && ::stat(root.c_str(), &st) == 0 &&
        SameFolder(st, root_.dev, root_.ino))
        return rootFd_;
    if (rootFd_ >= 0)
        ::close(rootFd_);
    rootFd_ = -1;
    if (!MakeDirs(root))
        return -1;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0)
    {
        CloseKeepingErrno(fd);
        return -1;
    }
    root_ = Step{root, st.st_dev, st.st_ino};
    rootFd_ = fd;
    return fd;
}

int CFolderHandles::__OpenBelowRoot(int rootFd, const TargetPath& target, std::string key, std::size_t hash)
{
    Kept opened{std::move(key), hash, rootFd, {}};
    std::string path = target.root;
    for (const std::string& part : target.folders)
    {
        if (path.back() != '/')
            path.push_back('/');
        path += part;
        const int next = OpenFolderBelow(opened.fd, part);
        struct stat st;
        const bool ok = next >= 0 && ::fstat(next, &st) == 0;
        if (opened.fd != rootFd)
            CloseKeepingErrno(opened.fd);
        if (!ok)
        {
            if (next >= 0)
                CloseKeepingErrno(next);
            return -1;
        }
        opened.fd = next;
        opened.steps.push_back(Step{path, st.st_dev, st.st_ino});
    }
    const int fd = opened.fd;
    if (kept_.size() < kMostKept)
        kept_.push_back(std::move(opened));
    else
    {
        Kept& victim = kept_[victims_() % kept_.size()];
        ::close(victim.fd);
        victim = std::move(opened);
    }
    return fd;
}

void CFolderHandles::ReleaseAllBut(int fd)
{
    const auto released =
        std::partition(kept_.begin(), kept_.end(), [fd](const Kept& k) { return k.fd == fd; });
    for (auto k = released; k != kept_.end(); ++k) ::close(k->fd);
    kept_.erase(released, kept_.end());
    if (rootFd_ >= 0 && rootFd_ != fd)
    {
        ::close(rootFd_);
        rootFd_ = -1;
    }
    if (loose_ >= 0 && loose_ != fd)
    {
        ::close(loose_);
        loose_ = -1;
    }
}

void CFolderHandles::Clear()
{
    ReleaseAllBut(-1);
}

}  // namespace Zip
}  // namespace Sorbel
