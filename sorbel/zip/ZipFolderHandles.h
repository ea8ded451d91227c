#pragma once
// The folders the zip reader extracted into, kept open for the entries that follow. Archives list
// their entries folder by folder, but also alternating over a few folders (written from several
// sources at once, or sorted by name across folders): opening the folder part by part for every
// entry cost more than the entry's own write.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sorbel/zip/ZipFs.h"

namespace Sorbel
{
namespace Zip
{

class CFolderHandles
{
public:
    // Handles kept at most besides the root's; a new one takes the place of one picked at random.
    // The one unused longest would be, with entries taken in turn over more folders than this, the
    // very folder wanted next.
    static constexpr std::size_t kMostKept = 64;
    // Checking a kept folder costs a lookup per level, opening it anew below the root's handle in
    // one call (openat2, where the kernel has it) three calls: deeper folders are not kept.
    static constexpr std::size_t kMostCheckedLevels = 2;

    CFolderHandles();
    ~CFolderHandles();
    CFolderHandles(const CFolderHandles&) = delete;
    CFolderHandles& operator=(const CFolderHandles&) = delete;

    // Held (as a std::lock_guard) by the reader while it uses a handle from Open: a reader that runs
    // out of descriptors gives back the kept handles of every other reader not holding its own. A
    // handle opened for the one entry only is closed as the reader lets go.
    void lock() { busy_.lock(); }
    void unlock();

    // The target's folder as OpenTargetFolder opens it (-1 when that fails, errno tells why). A kept
    // handle serves while it is still the folder at its path, unless `fresh`, which opens the folder
    // again; a folder not kept is opened below the root, which is made again only when missing.
    // Handles are kept only while the process has room for them: all readers' together at most an
    // eighth of the soft descriptor limit, none numbered in its last eighth. When the descriptors
    // run out or short, every reader's kept handles are given back and the folder opened as
    // OpenTargetFolder does. The handle stays owned here, valid until the next Open, ReleaseAllBut,
    // Clear or unlock.
    int Open(const TargetPath& target, bool fresh);
    // Closes every handle kept but `fd`, and the other readers' kept handles: the current entry,
    // which needs only that one, ran out of descriptors.
    void ReleaseAllBut(int fd);
    // Closes every handle this reader keeps.
    void Clear();

private:
    // Which folder a handle is, taken from the handle.
    struct Identity
    {
        dev_t dev = 0;
        ino_t ino = 0;
        bool known = false;
        // False when the handle cannot tell.
        bool Take(int fd);
        bool Is(const struct stat& st) const;
    };
    struct Kept
    {
        std::string key;  // the root and the folders below it
        std::size_t hash = 0;
        int fd = -1;
        // The path of each folder below the root, down to this one. This one is identified at its
        // first reuse: with more folders than kept taken in turn, most are never reused.
        std::vector<std::string> steps;
        Identity innermost;
    };

    int __OpenKept(const TargetPath& target, bool fresh);
    // Whether the kept folder is still the one that opening its path part by part would reach:
    // every folder on the way looked up without following a link, as OpenFolderBelow opens it, is
    // a folder (a link put in one's place is not), and the innermost is the kept one.
    static bool __StillThere(Kept& kept);
    // The root's handle, for the entries at its top and the folders below it; opened again unless
    // it is still the folder that `root` names.
    int __OpenRoot(const std::string& root, bool fresh);
    // Opens a folder deeper than kMostCheckedLevels for this entry only.
    int __OpenDeep(const TargetPath& target, bool fresh);
    // Opens the target's folders below the root and keeps the innermost (or has it used for this
    // entry only, when no more can be kept).
    int __OpenBelowRoot(const TargetPath& target, std::string key, std::size_t hash);
    // Opens the target's folders one by one, made when missing.
    static int __WalkBelowRoot(const TargetPath& target);
    // Whether a handle numbered `fd` may be kept: it is not in the last eighth of the soft limit,
    // where the caller's own opens and the entries' files need the numbers left.
    bool __RoomFor(int fd);
    // Counts one more handle kept in the process, unless an eighth of the soft limit are already.
    bool __TakeShare() const;
    // Closes a kept handle and counts it no more.
    void __Close(int& fd);
    void __ReleaseOwnBut(int fd);
    void __CloseLoose();
    // Clears every other reader's kept handles, but those of a reader using its own just now.
    void __GiveBackOthers();

    std::mutex busy_;
    std::vector<Kept> kept_;
    std::string rootPath_;
    Identity root_;
    int rootFd_ = -1;
    int loose_ = -1;                // opened without the kept handles, for the current entry only
    rlim_t limit_ = RLIM_INFINITY;  // the soft descriptor limit, read when nothing is kept
    std::minstd_rand victims_;      // picks the handle that makes room
};

}  // namespace Zip
}  // namespace Sorbel
