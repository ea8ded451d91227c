#pragma once
// The folders the zip reader extracted into, kept open for the entries that follow. Archives list
// their entries folder by folder, but also alternating over a few folders (written from several
// sources at once, or sorted by name across folders): opening the folder part by part for every
// entry cost more than the entry's own write.
#include <sys/types.h>

#include <cstddef>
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

    CFolderHandles() = default;
    ~CFolderHandles();
    CFolderHandles(const CFolderHandles&) = delete;
    CFolderHandles& operator=(const CFolderHandles&) = delete;

    // The target's folder as OpenTargetFolder opens it (-1 when that fails, errno tells why). A kept
    // handle serves while it is still the folder at its path, unless `fresh`, which opens the folder
    // again; a folder not kept is opened below the root, which is made again only when missing.
    // When the descriptors run out, every kept handle is given back and the folder opened as
    // OpenTargetFolder does. The handle stays owned here, valid until the next Open, ReleaseAllBut
    // or Clear.
    int Open(const TargetPath& target, bool fresh);
    // Closes every handle kept but `fd`: the current entry, which needs only that one, ran out of
    // descriptors.
    void ReleaseAllBut(int fd);
    void Clear();

private:
    // Which folder a path named when it was opened.
    struct Step
    {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        bool known = false;  // dev and ino are taken
        // Takes dev and ino from the folder's handle; false when that fails.
        bool Identify(int fd);
    };
    struct Kept
    {
        std::string key;  // the root and the folders below it
        std::size_t hash = 0;
        int fd = -1;
        // Each folder below the root, down to this one. This one is identified at its first reuse,
        // from its handle: with more folders than kept taken in turn, most are never reused.
        std::vector<Step> steps;
    };

    int __OpenKept(const TargetPath& target, bool fresh);
    // Whether every folder on the way is still the one opened there. Each is looked up without
    // following a link, as OpenFolderBelow opens it: a folder moved away, and whatever was put in
    // its place (a link to it too), no longer match.
    static bool __StillThere(Kept& kept);
    // The root's handle, for the entries at its top; opened again unless it is still the folder
    // that `root` names.
    int __OpenRoot(const std::string& root, bool fresh);
    // Opens the target's folders one by one below the root and keeps the innermost.
    int __OpenBelowRoot(const TargetPath& target, std::string key, std::size_t hash);

    std::vector<Kept> kept_;
    Step root_;
    int rootFd_ = -1;
    int loose_ = -1;            // opened without the kept handles, for the current entry only
    std::minstd_rand victims_;  // picks the handle that makes room
};

}  // namespace Zip
}  // namespace Sorbel
