// The home page's banner list (a reply fetched over plain HTTP at every start).
// A reply it reads must give the same banners when the list it kept is written
// back as a reply and read again; a refused reply must not raise the event.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "src/logic/res/AdvBannerManager.h"

namespace
{
bool Parse(const std::string& text)
{
    std::istringstream stream(text);
    return ManagerNS::CAdvBannerManager::Instance()->__ParseAdvConfig(stream);
}

bool Same(const std::vector<AdvBannerInfo>& a, const std::vector<AdvBannerInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].link != b[i].link || a[i].img != b[i].img)
            return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ManagerNS::CAdvBannerManager& manager = *ManagerNS::CAdvBannerManager::Instance();
    if (!Parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    const std::vector<AdvBannerInfo> first = manager.vecBanners;
    const std::string again = FuzzSupport::WriteJson(
        [&](FuzzSupport::JsonWriter& w)
        {
            w.StartObject();
            w.Key("banners");
            w.StartArray();
            for (const AdvBannerInfo& banner : first)
            {
                w.StartObject();
                FuzzSupport::Text(w, "link", banner.link);
                FuzzSupport::Text(w, "img", banner.img);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
    if (!Parse(again) || !Same(first, manager.vecBanners))
        std::abort();
    return 0;
}
