// The update announcement (fetched over plain HTTP at every start). What a
// reply sets must be set again, unchanged, by the reply written back from it;
// a refused reply keeps the target version it had.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/JsonText.h"
#include "src/logic/main/UpdateManager.h"

namespace
{
bool Parse(const std::string& text)
{
    std::istringstream stream(text);
    return ManagerNS::CUpdateManager::Instance()->__ParseUpdateConfig(stream);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ManagerNS::CUpdateManager& manager = *ManagerNS::CUpdateManager::Instance();
    const int before = manager.GetTargetVersion();
    if (!Parse(std::string(reinterpret_cast<const char*>(data), size)))
    {
        if (manager.GetTargetVersion() != before)
            std::abort();
        return 0;
    }
    const int target = manager.GetTargetVersion();
    // The target written back as a reply of its own must read back the same.
    if (!Parse(FuzzSupport::WriteJson([&](FuzzSupport::JsonWriter& w)
                                      {
                                          w.StartObject();
                                          FuzzSupport::Number(w, "target_version", target);
                                          w.EndObject();
                                      })) ||
        manager.GetTargetVersion() != target)
        std::abort();
    return 0;
}
