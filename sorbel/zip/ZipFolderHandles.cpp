#include "sorbel/zip/ZipFolderHandles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>

#include "sorbel/zip/ZipTestFault.h"

namespace Sorbel
{
namespace Zip
{

namespace
{

// Every reader's handles, for a reader that runs out of descriptors to reach the others' handles.
// Its mutex is taken before a reader's own, never while a reader holds its own.
struct Registry
{
    std::mutex mutex;
    std::vector<CFolderHandles*> all;
};

Registry& Readers()
{
    static Registry* const registry = new Registry;  // readers may outlive static destruction
    return *registry;
}

// The handles kept by all readers of the process.
std::atomic<rlim_t> g_kept{0};

// The entries, on any reader, that ran short of descriptors and have not ended: while there are
// any, no reader keeps a handle.
std::atomic<int> g_shortages{0};

// Whether openat2 answered that the kernel, or its sandbox, does not have it.
std::atomic<bool> g_noOpenat2{false};

rlim_t SoftLimit()
{
    struct rlimit rl;
    return ::getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : RLIM_INFINITY;
}

void CloseKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

}  // namespace

CFolderHandles::CFolderHandles()
{
    Registry& readers = Readers();
    std::lock_guard<std::mutex> hold(readers.mutex);
    readers.all.push_back(this);
}

CFolderHandles::~CFolderHandles()
{
    {
        Registry& readers = Readers();
        std::lock_guard<std::mutex> hold(readers.mutex);
        readers.all.erase(std::find(readers.all.begin(), readers.all.end(), this));
    }
    Clear();
}

int CFolderHandles::Open(const TargetPath& target, bool fresh)
{
    __CloseLoose();
    bool ranOut = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        inUse_ = -1;
        if (g_shortages.load() == 0)
        {
            const int fd = __OpenKept(target, fresh);
            if (fd >= 0 && fd != loose_)
                inUse_ = fd;
            if (fd >= 0 || !OutOfDescriptors(errno))
                return fd;
            ranOut = true;
        }
        // Another reader's entry runs short, or this one: this reader holds no handle it does not use.
        __ReleaseKeptBut(-1);
    }
    // An open without the kept handles holds at most two at a time: it lands wherever the entry
    // would have landed before any handle was kept, once every reader holds only what it uses.
    if (!ranOut)
    {
        const int fd = loose_ = OpenTargetFolder(target);
        if (fd >= 0 || !OutOfDescriptors(errno))
            return fd;
    }
    __RunShort(-1);
    return loose_ = OpenTargetFolder(target);
}

int CFolderHandles::__OpenKept(const TargetPath& target, bool fresh)
{
    if (target.folders.empty())
    {
        bool kept = false;
        const int fd = __OpenRoot(target.root, fresh, kept);
        if (fd >= 0 && !kept)
            loose_ = fd;
        return fd;
    }
    if (target.folders.size() > kMostCheckedLevels && !g_noOpenat2.load(std::memory_order_relaxed))
        return __OpenDeep(target, fresh);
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
        __Close(found->fd);
        kept_.erase(found);
    }
    return __OpenBelowRoot(target, std::move(key), hash);
}

int CFolderHandles::__OpenDeep(const TargetPath& target, bool fresh)
{
    bool rootKept = false;
    const int root = __OpenRoot(target.root, fresh, rootKept);
    if (root < 0)
        return -1;
    std::string below;
    for (const std::string& part : target.folders) below += (below.empty() ? "" : "/") + part;
    int fd = OpenFoldersBelow(root, below);
    if (!rootKept)
        CloseKeepingErrno(root);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        g_noOpenat2.store(true, std::memory_order_relaxed);
    if (fd < 0 && !OutOfDescriptors(errno))
        fd = __WalkBelowRoot(target);  // a folder missing is made; a link on the way fails again
    loose_ = fd;
    return fd;
}

bool CFolderHandles::Identity::Take(int fd)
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

bool CFolderHandles::Identity::Is(const struct stat& st) const
{
    return known && S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

bool CFolderHandles::__StillThere(Kept& kept)
{
    if (!kept.innermost.known && !kept.innermost.Take(kept.fd))
        return false;
    struct stat st;
    for (const std::string& step : kept.steps)
    {
        if (::fstatat(AT_FDCWD, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return kept.innermost.Is(st);
}

int CFolderHandles::__OpenRoot(const std::string& root, bool fresh, bool& kept)
{
    struct stat st;
    kept = true;
    // The root is taken as it stands, links followed, as OpenTargetFolder opens it.
    if (rootFd_ >= 0 && !fresh && root == rootPath_ && ::stat(root.c_str(), &st) == 0 && root_.Is(st))
        return rootFd_;
    __Close(rootFd_);
    if (!MakeDirs(root))
        return -1;
    CountFolderOpen();
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!__RoomFor(fd) || !__TakeShare())
    {
        kept = false;  // for this entry only: opened once, not again without keeping
        return fd;
    }
    rootFd_ = fd;
    rootPath_ = root;
    if (!root_.Take(fd))
    {
        const int error = errno;
        __Close(rootFd_);
        errno = error;
        return -1;
    }
    return fd;
}

int CFolderHandles::__OpenBelowRoot(const TargetPath& target, std::string key, std::size_t hash)
{
    const int fd = __WalkBelowRoot(target);
    if (fd < 0)
        return -1;
    if (!__RoomFor(fd))
    {
        loose_ = fd;  // numbered in the last eighth: for this entry only
        return fd;
    }
    Kept opened{std::move(key), hash, fd, {}, {}};
    std::string path = target.root;
    for (const std::string& part : target.folders)
    {
        if (path.back() != '/')
            path.push_back('/');
        path += part;
        opened.steps.push_back(path);
    }
    if (kept_.size() < kMostKept && __TakeShare())
        kept_.push_back(std::move(opened));
    else if (!kept_.empty())
    {
        Kept& victim = kept_[victims_() % kept_.size()];
        ::close(victim.fd);  // its share of the process's handles passes to the new one
        victim = std::move(opened);
    }
    else
        loose_ = fd;  // the other readers hold the process's share
    return fd;
}

int CFolderHandles::__WalkBelowRoot(const TargetPath& target)
{
    std::string first = target.root;
    if (first.back() != '/')
        first.push_back('/');
    first += target.folders[0];
    int fd = AT_FDCWD;
    for (const std::string& part : target.folders)
    {
        // The first folder is opened through the root's path, which takes the root as it stands
        // (links followed) in the same call; only a root that is missing is made first.
        const bool isFirst = fd == AT_FDCWD;
        int next = OpenFolderBelow(fd, isFirst ? first : part);
        if (next < 0 && isFirst && errno == ENOENT && MakeDirs(target.root))
            next = OpenFolderBelow(AT_FDCWD, first);
        if (!isFirst)
            CloseKeepingErrno(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

bool CFolderHandles::__RoomFor(int fd)
{
    if (rootFd_ < 0 && kept_.empty())
        limit_ = SoftLimit();  // read as the reader starts keeping handles: it may have changed
    // Descriptors are numbered lowest first: one in the last eighth leaves less than that free.
    return static_cast<rlim_t>(fd) < limit_ - limit_ / 8;
}

bool CFolderHandles::__TakeShare() const
{
    rlim_t kept = g_kept.load(std::memory_order_relaxed);
    do
    {
        if (kept >= limit_ / 8)
            return false;
    } while (!g_kept.compare_exchange_weak(kept, kept + 1, std::memory_order_relaxed));
    return true;
}

void CFolderHandles::__Close(int& fd)
{
    if (fd < 0)
        return;
    ::close(fd);
    g_kept.fetch_sub(1, std::memory_order_relaxed);
    fd = -1;
}

void CFolderHandles::ReleaseAllBut(int fd)
{
    __RunShort(fd);
}

void CFolderHandles::__RunShort(int fd)
{
    // Counted before the others' handles are given back: a reader that looks after this keeps none.
    if (!short_)
        g_shortages.fetch_add(1);
    short_ = true;
    CountGiveBack();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        __ReleaseKeptBut(fd);
    }
    Registry& readers = Readers();
    std::lock_guard<std::mutex> hold(readers.mutex);
    for (CFolderHandles* other : readers.all)
    {
        if (other == this)
            continue;
        // Waits while the other reader opens a handle (which it then uses or gives up).
        std::lock_guard<std::mutex> its(other->mutex_);
        other->__ReleaseKeptBut(other->inUse_);
    }
}

void CFolderHandles::__EndShort()
{
    if (short_)
        g_shortages.fetch_sub(1);
    short_ = false;
}

void CFolderHandles::__ReleaseKeptBut(int fd)
{
    const auto released =
        std::partition(kept_.begin(), kept_.end(), [fd](const Kept& k) { return k.fd == fd; });
    for (auto k = released; k != kept_.end(); ++k) __Close(k->fd);
    kept_.erase(released, kept_.end());
    if (rootFd_ != fd)
        __Close(rootFd_);
}

void CFolderHandles::__CloseLoose()
{
    if (loose_ >= 0)
        ::close(loose_);
    loose_ = -1;
}

void CFolderHandles::EndEntry()
{
    __CloseLoose();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        inUse_ = -1;
        // While an entry runs short, a handle no longer in use is not held on to.
        if (g_shortages.load() != 0)
            __ReleaseKeptBut(-1);
    }
    __EndShort();
}

void CFolderHandles::Clear()
{
    __CloseLoose();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        inUse_ = -1;
        __ReleaseKeptBut(-1);
    }
    __EndShort();
}

}  // namespace Zip
}  // namespace Sorbel
