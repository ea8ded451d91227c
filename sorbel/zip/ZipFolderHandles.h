#pragma once
// The folders the zip reader extracted into, kept open for the entries that follow. Archives list
// their entries folder by folder, but also alternating over a few folders (written from several
// sources at once, or sorted by name across folders): opening the folder part by part for every
// entry cost more than the entry's own write.
#include <cstddef>
#include <cstdint>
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
    // Handles kept at most; the one unused longest makes room for a new one.
    static constexpr std::size_t kMostKept = 64;

    CFolderHandles() = default;
    ~CFolderHandles();
    CFolderHandles(const CFolderHandles&) = delete;
    CFolderHandles& operator=(const CFolderHandles&) = delete;

    // The target's folder as OpenTargetFolder opens it (-1 when that fails). A kept handle serves
    // unless `fresh`, which opens the folder again by its path (it may have been removed or
    // replaced since). The handle stays owned here, valid until the next call or Clear.
    int Open(const TargetPath& target, bool fresh);
    void Clear();

private:
    struct Kept
    {
        std::string key;  // the root and the folders below it
        int fd = -1;
        std::uint64_t lastUse = 0;
    };

    std::vector<Kept> kept_;
    std::uint64_t uses_ = 0;
};

}  // namespace Zip
}  // namespace Sorbel
