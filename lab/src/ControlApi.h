#pragma once
// The control API (plain HTTP, JSON) through which tests and people drive the
// lab: what arrived, faults, pushes, drops, sign-in codes, the file store's
// switches. Routes and bodies are listed in the lab's README.
#include <functional>
#include <map>
#include <string>

namespace corvane
{
namespace test
{
class LoopbackFileStore;
}
}  // namespace corvane

namespace Lab
{
class HttpSite;
struct LabContext;
namespace Wire
{
class FramedServer;
}

struct FramedEntry
{
    Wire::FramedServer* server = nullptr;
    // Full type name of what the server sends under a command ("" when unknown).
    std::function<std::string(int command)> replyType;
};

struct ControlTargets
{
    std::map<std::string, FramedEntry> framed;  // "auth", "channel"
    corvane::test::LoopbackFileStore* store = nullptr;
    // Further routes of later parts (channel server, audience, ingest).
    std::function<void(HttpSite&)> extraRoutes;
    // The "status" reply: ports, files, what runs.
    std::function<std::string()> status;
};

void AddControlRoutes(HttpSite& site, LabContext& context, const ControlTargets& targets);

}  // namespace Lab
