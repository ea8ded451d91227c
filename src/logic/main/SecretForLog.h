#pragma once
// What a log line shows of a secret (login code, access token, session key,
// channel token): whether it is there and how long it is, never its text.
#include <string>

namespace ManagerNS
{
inline std::string SecretForLog(const std::string& secret)
{
    return secret.empty() ? std::string("(none)") : "(hidden, " + std::to_string(secret.size()) + " bytes)";
}

// A publishing address for a log line: the server part up to its last "/",
// the stream key after it (query included) shown as "***". The last "/" is
// looked for before the query, which may hold one.
inline std::string StreamUrlForLog(const std::string& url)
{
    const std::string::size_type query = url.find('?');
    const std::string::size_type slash =
        url.rfind('/', query == std::string::npos ? std::string::npos : query);
    if (slash == std::string::npos)
        return url.empty() ? url : std::string("***");
    return url.substr(0, slash + 1) + (slash + 1 < url.size() ? "***" : "");
}
}  // namespace ManagerNS
