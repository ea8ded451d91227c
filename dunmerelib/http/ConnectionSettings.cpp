/*
 * Holds one process-wide ConnectionSettings behind a mutex; readers get a copy, so a value once
 * taken stays as it was while SetConnectionSettings replaces the shared one.
 */
#include "dunmerelib/http/ConnectionSettings.h"

#include <mutex>

namespace Dunmere
{
namespace
{
std::mutex g_settingsLock;
ConnectionSettings& Settings()
{
    static ConnectionSettings settings;
    return settings;
}
}  // namespace

ConnectionSettings CurrentConnectionSettings()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return Settings();
}

void SetConnectionSettings(const ConnectionSettings& settings)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    Settings() = settings;
}
}  // namespace Dunmere
