/*
 * Creates count connections that share one settings snapshot and hands them over only if every one
 * was made; on any failure the vector stays empty.
 */
#include "dunmerelib/http/MakeConnections.h"

#include "dunmerelib/common/LastError.h"

namespace Dunmere
{
bool MakeConnections(const UserInfo& user, const char* baseUrl, ICallback* owner, int count,
                     std::vector<std::shared_ptr<Connection>>& connections)
{
    // Cleared first, so a failed call leaves no connections from an earlier call.
    connections.clear();
    if (count <= 0)
    {
        SetLastError("count should be larger than 0");
        return false;
    }
    const std::string base = baseUrl != nullptr ? baseUrl : "";
    // Read once, so all connections get the same limits even if the settings change during the
    // loop.
    const ConnectionSettings settings = CurrentConnectionSettings();
    std::vector<std::shared_ptr<Connection>> built;
    built.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const char* failure = nullptr;
        std::shared_ptr<Connection> connection = Connection::Create(user, base, owner, &failure, settings);
        if (!connection)
        {
            SetLastError(failure);
            return false;
        }
        built.push_back(std::move(connection));
    }
    connections.swap(built);
    return true;
}
}  // namespace Dunmere
