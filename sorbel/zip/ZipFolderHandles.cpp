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
        if (!fresh && __StillThere(*found))
            return found->fd;
        ::close(found->fd);
        kept_.erase(found);
    }
    return __OpenBelowRoot(target, std::move(key), hash);
}

bool CFolderHandles::Step::Identify(int fd)
{
    struct stat st;
    known = ::fstat(fd, &st) == 0;
    if (known)
    {
        dev = st.st_dev;
        ino = st.st_ino;
    }
    return known;
}

bool CFolderHandles::__StillThere(Kept& kept)
{
    Step& innermost = kept.steps.back();
    if (!innermost.known && !innermost.Identify(kept.fd))
        return false;
    struct stat st;
    return std::all_of(kept.steps.begin(), kept.steps.end(),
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
    root_.path = root;
    if (!root_.Identify(fd))
    {
        CloseKeepingErrno(fd);
        return -1;
    }
    rootFd_ = fd;
    return fd;
}

int CFolderHandles::__OpenBelowRoot(const TargetPath& target, std::string key, std::size_t hash)
{
    Kept opened{std::move(key), hash, AT_FDCWD, {}};
    std::string path = target.root;
    for (const std::string& part : target.folders)
    {
        if (path.back() != '/')
            path.push_back('/');
        path += part;
        // The first folder is opened through the root's path, which takes the root as it stands
        // (links followed) in the same call; only a root that is missing is made first.
        const bool first = opened.fd == AT_FDCWD;
        int next = OpenFolderBelow(opened.fd, first ? path : part);
        if (next < 0 && first && errno == ENOENT && MakeDirs(target.root))
            next = OpenFolderBelow(AT_FDCWD, path);
        if (!first)
        {
            // The outer folder's handle goes: which folder it is can only be taken now.
            const bool known = opened.steps.back().Identify(opened.fd);
            CloseKeepingErrno(opened.fd);
            if (!known && next >= 0)
            {
                CloseKeepingErrno(next);
                next = -1;
            }
        }
        if (next < 0)
            return -1;
        opened.fd = next;
        opened.steps.push_back(Step{path});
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
