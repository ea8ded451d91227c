#pragma once
// Builds the connections of an uploader or downloader. On failure nothing is
// kept, the reason goes to GetLastError and the answer is false.
#include <memory>
#include <string>
#include <vector>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/http/Connection.h"

namespace Dunmere
{
bool MakeConnections(const UserInfo& user, const char* baseUrl, ICallback* owner, int count,
                     std::vector<std::shared_ptr<Connection>>& connections);
}  // namespace Dunmere
