#include "sorbel/zip/ZipTestFault.h"

#include <atomic>

namespace Sorbel
{
namespace Zip
{

namespace
{

std::atomic<TestFault> g_fault{TestFault::kNone};

}  // namespace

void SetZipTestFault(TestFault fault)
{
    g_fault.store(fault, std::memory_order_relaxed);
}

bool HasZipTestFault(TestFault fault)
{
    return g_fault.load(std::memory_order_relaxed) == fault;
}

}  // namespace Zip
}  // namespace Sorbel
