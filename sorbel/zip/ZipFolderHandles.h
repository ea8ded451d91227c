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

    // What the kept handles leave the process. With L the soft descriptor limit (as a reader reads
    // it when it begins keeping handles), all readers' kept handles together number at most L/8
    // (rounded down) and none is numbered in the limit's last eighth, from L - L/8 on. So of F
    // descriptors free before the readers' entries, the caller's own opens find at least F - L/8
    // free again once the readers' calls returned, and every free number in the last eighth: no
    // more. Where few descriptors are free, and those below the last eighth (holes below numbers the
    // caller holds), the kept handles may take every one of them; a reader's entries then give them
    // back as they need them (see Open), the caller's own opens do not.
    //
    // The readers' own entries never fail for the kept handles, one reader after another or several
    // on threads at once: an entry that runs out of descriptors gives back every reader's kept
    // handles but the ones in use at that moment (one folder a reader, which opening its folder
    // without kept handles holds as well), and until it ends no reader keeps a new one or holds on
    // to one it no longer uses. Each reader then holds no more than it would without kept handles,
    // and the entry opens its folder as OpenTargetFolder does.

    CFolderHandles();
    ~CFolderHandles();
    CFolderHandles(const CFolderHandles&) = delete;
    CFolderHandles& operator=(const CFolderHandles&) = delete;

    // The target's folder as OpenTargetFolder opens it (-1 when that fails, errno tells why). A kept
    // handle serves while it is still the folder at its path, unless `fresh`, which opens the folder
    // again; a folder not kept is opened below the root, which is made again only when missing. A
    // handle that may not be kept (the limits above) is opened once and used for this entry only.
    // The handle stays valid, and no other reader closes it, until the next Open, EndEntry or Clear.
    int Open(const TargetPath& target, bool fresh);
    // The current entry, which needs only `fd` (from Open), ran out of descriptors: every reader's
    // kept handles but `fd` and those in use are given back, and no reader keeps another until
    // the entry ends.
    void ReleaseAllBut(int fd);
    // Ends the current entry: a handle opened for it only is closed, and one kept may be given back
    // by the other readers again.
    void EndEntry();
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
    // it is still the folder that `root` names. `kept` tells whether it is kept: one that may not be
    // is the caller's, for this entry only.
    int __OpenRoot(const std::string& root, bool fresh, bool& kept);
    // Opens a folder deeper than kMostCheckedLevels for this entry only.
    int __OpenDeep(const TargetPath& target, bool fresh);
    // Opens the target's folders below the root and keeps the innermost (or has it used for this
    // entry only, when it may not be kept).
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
    // Closes the kept handles (the root's too) but `fd`; with mutex_ held.
    void __ReleaseKeptBut(int fd);
    void __CloseLoose();
    // The current entry ran short: no reader keeps a handle until it ends, and every reader's kept
    // handles but `fd` and those in use are given back.
    void __RunShort(int fd);
    // Ends the shortage this reader's entry began.
    void __EndShort();

    // Guards what another reader that runs short reaches: the kept handles, the root's and the one
    // in use. Held by this reader only while it opens or closes them, never while it waits for
    // another reader's.
    std::mutex mutex_;
    std::vector<Kept> kept_;
    std::string rootPath_;
    Identity root_;
    int rootFd_ = -1;
    int inUse_ = -1;                // the kept handle (or the root's) that Open gave the entry
    rlim_t limit_ = RLIM_INFINITY;  // the soft descriptor limit, read when nothing is kept
    std::minstd_rand victims_;      // picks the handle that makes room
    // This reader's own, never reached by the others:
    int loose_ = -1;      // opened without the kept handles, for the current entry only
    bool short_ = false;  // the current entry ran short (counted in the process's shortages)
};

}  // namespace Zip
}  // namespace Sorbel
