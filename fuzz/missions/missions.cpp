// The ranking service's daily missions of a singer. A set it reads must give
// the same total, name, link and current index when written back as a reply
// and read again, and selecting the current mission must hold together.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "brannic/string/StringHelper.h"
#include "common/JsonText.h"
#include "src/logic/res/RankingSvcManager.h"

namespace
{
ManagerNS::CRankingSvcManager& Missions()
{
    return *ManagerNS::CRankingSvcManager::Instance();
}

bool Parse(const std::string& text, int& current)
{
    std::istringstream stream(text);
    return Missions().__ParseMissionConfig(stream, current);
}

struct Seen
{
    int total;
    std::wstring name;
    std::wstring link;
    int current;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int current = -1;
    if (!Parse(std::string(reinterpret_cast<const char*>(data), size), current))
        return 0;
    if (current == -1)
        std::abort();  // only a set with a current mission is answered true
    const Seen first{Missions().GetMissionTotal(), Missions().GetMissionName(), Missions().GetMissionLink(), current};
    Missions().__SelectMission(current);
    const std::string again = FuzzSupport::WriteJson(
        [&](FuzzSupport::JsonWriter& w)
        {
            w.StartObject();
            w.Key("missions");
            w.StartArray();
            w.EndArray();
            FuzzSupport::Number(w, "total", first.total);
            FuzzSupport::Number(w, "current", first.current);
            FuzzSupport::Text(w, "name", ORLUTIL::StringHelper::WtoUTF8(first.name));
            FuzzSupport::Text(w, "link", ORLUTIL::StringHelper::WtoUTF8(first.link));
            w.EndObject();
        });
    int currentAgain = -1;
    if (!Parse(again, currentAgain) || currentAgain != first.current || Missions().GetMissionTotal() != first.total ||
        ORLUTIL::StringHelper::WtoUTF8(Missions().GetMissionName()) != ORLUTIL::StringHelper::WtoUTF8(first.name) ||
        ORLUTIL::StringHelper::WtoUTF8(Missions().GetMissionLink()) != ORLUTIL::StringHelper::WtoUTF8(first.link))
        std::abort();
    return 0;
}
