// The web API's stream-address reply, which carries the stream key. A reply
// that is read splits its address into server and token, the key being the
// token without its query; the address written back as a reply must give the
// same server and key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/JsonText.h"
#include "src/logic/streaming/EngineLibrary.h"
#include "src/logic/streaming/StreamingManager.h"

namespace
{
ManagerNS::CStreamingManager& Manager()
{
    // No engine is loaded: only the reply is read.
    static ManagerNS::CEngineLibrary library("/nonexistent/libmerrow.so");
    static ManagerNS::CStreamingManager manager(library);
    return manager;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string server, key;
    if (!Manager().ParseStreamUrlReply(std::string(reinterpret_cast<const char*>(data), size), server, key))
        return 0;
    const std::string token = Manager().GetStreamingSetting().token;
    if (server.empty() || server.back() != '/' || token.find('/') != std::string::npos ||
        token.compare(0, key.size(), key) != 0 || (key.size() != token.size() && token[key.size()] != '?'))
        std::abort();
    std::string server2, key2;
    const std::string again = FuzzSupport::WriteJson(
        [&](FuzzSupport::JsonWriter& w)
        {
            w.StartObject();
            FuzzSupport::Text(w, "url", server + token);
            w.EndObject();
        });
    if (!Manager().ParseStreamUrlReply(again, server2, key2) || server2 != server || key2 != key)
        std::abort();
    return 0;
}
