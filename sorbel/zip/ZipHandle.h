#pragma once
// What an HZIP points to: which side made it and that side's object.
#include <atomic>

namespace Sorbel
{

struct ZipHandle
{
    enum Side
    {
        kReader = 1,
        kWriter = 2
    };
    int side;
    void* object;
};

namespace Zip
{
// Most recent result of each side, process-wide: with handles used on several threads at once,
// whichever call ended last.
extern std::atomic<unsigned long> g_readerRecent;
extern std::atomic<unsigned long> g_writerRecent;
}  // namespace Zip

}  // namespace Sorbel
