#pragma once
// Limits and trust settings that every store connection applies. Process-wide
// so that the program keeps the defaults and tests can shorten them.
#include <string>

namespace Dunmere
{
struct ConnectionSettings
{
    // Time allowed to open the TCP (and TLS) connection.
    long connectTimeoutMs = 15000;
    // A running request during which no byte moves for this long has stalled
    // and ends as timed out. Paused requests are exempt.
    long stallTimeoutMs = 30000;
    // PEM bundle trusted in place of the system's authorities; empty means the
    // system's. Peers are verified either way.
    std::string caFile;
};

ConnectionSettings CurrentConnectionSettings();
void SetConnectionSettings(const ConnectionSettings& settings);
}  // namespace Dunmere
