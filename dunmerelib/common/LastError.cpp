/*
 * Keeps one process-wide error text pointer, guarded by a mutex so that setters and readers on
 * different threads see a whole pointer; a null text is stored as empty.
 */
#include "dunmerelib/common/LastError.h"

#include <mutex>

#include "dunmerelib/Errors.h"

namespace Dunmere
{
namespace
{
std::mutex g_lastErrorLock;
const char* g_lastError = "";
}  // namespace

void SetLastError(const char* staticText)
{
    std::lock_guard<std::mutex> guard(g_lastErrorLock);
    g_lastError = staticText != nullptr ? staticText : "";
}

const char* GetLastError()
{
    std::lock_guard<std::mutex> guard(g_lastErrorLock);
    return g_lastError;
}
}  // namespace Dunmere
