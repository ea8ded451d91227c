#pragma once
// What an HZIP points to: which side made it and that side's object.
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
// Most recent result of each side, process-wide and unguarded like the rest of the zip state.
extern unsigned long g_readerRecent;
extern unsigned long g_writerRecent;
}  // namespace Zip

}  // namespace Sorbel
