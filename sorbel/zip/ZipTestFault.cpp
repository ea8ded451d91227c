/*
 * Holds the test switches in process-wide atomics: the one fault chosen by the tests, and two
 * folder counters that grow only while counting is on.
 */
#include "sorbel/zip/ZipTestFault.h"

#include <atomic>

namespace Sorbel
{
namespace Zip
{

namespace
{

std::atomic<TestFault> g_fault{TestFault::kNone};
std::atomic<bool> g_counting{false};
std::atomic<unsigned long> g_opens{0};
std::atomic<unsigned long> g_giveBacks{0};

}  // namespace

void SetZipTestFault(TestFault fault)
{
    // Relaxed ordering is enough because only the value itself is shared; nothing else is
    // published along with it.
    g_fault.store(fault, std::memory_order_relaxed);
}

bool HasZipTestFault(TestFault fault)
{
    return g_fault.load(std::memory_order_relaxed) == fault;
}

void CountZipFolderWork(bool on)
{
    // The counts are zeroed before the flag changes, so turning counting off also clears them; a
    // test must read them with CountedZipFolderWork first.
    g_opens.store(0, std::memory_order_relaxed);
    g_giveBacks.store(0, std::memory_order_relaxed);
    g_counting.store(on, std::memory_order_relaxed);
}

ZipFolderWork CountedZipFolderWork()
{
    ZipFolderWork work;
    work.opens = g_opens.load(std::memory_order_relaxed);
    work.giveBacks = g_giveBacks.load(std::memory_order_relaxed);
    return work;
}

void CountFolderOpen()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_opens.fetch_add(1, std::memory_order_relaxed);
}

void CountGiveBack()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_giveBacks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace Zip
}  // namespace Sorbel
