// The endpoints file: JSON text naming the service's hosts, ports and base
// addresses for production and lab tests. Every entry of both sets is read
// back afterwards; a text that is refused must leave both sets empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/logic/main/Endpoints.h"

namespace
{
void ReadAll(const ManagerNS::CEndpointSet& set, bool mustBeEmpty)
{
    for (int i = 0; i < static_cast<int>(ManagerNS::Endpoint::Count); ++i)
    {
        const auto entry = static_cast<ManagerNS::Endpoint>(i);
        const bool configured = set.IsConfigured(entry);
        if (mustBeEmpty && configured)
            std::abort();
        if (!configured)
            continue;  // asking would only log the ERROR line
        set.Get(entry);
        const int port = set.GetPort(entry);
        if (port < 0 || port > 65535)
            std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ManagerNS::CEndpointTable table;
    const bool loaded = table.LoadText(text, "/opt/corvane");
    ReadAll(table.Select(false), !loaded);
    ReadAll(table.Select(true), !loaded);
    return 0;
}
