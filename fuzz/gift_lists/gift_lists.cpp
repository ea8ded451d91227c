// The two gift lists of the web API. The own list a reply gives must come back
// unchanged from its own re-serialisation; whatever is read, the flower
// (gift 1) is never in a table.
//
// Input: one mode byte, then the reply; even: the own list, odd: the full list.
// The version file and the gift folder live in a scratch cache folder.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "brannic/string/StringHelper.h"
#include "common/JsonText.h"
#include "common/ScratchFolder.h"
#include "src/logic/res/GiftManager.h"

namespace
{
ManagerNS::CGiftManager& Gifts()
{
    return *ManagerNS::CGiftManager::Instance();
}

bool ParseOwn(const std::string& text)
{
    std::istringstream stream(text);
    return Gifts().__ParseGiftConfig(stream);
}

// Names that do not survive the text conversions are compared by their
// converted form only.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    const std::string utf8 = ORLUTIL::StringHelper::WtoUTF8(a);
    if (ORLUTIL::StringHelper::UTF8toW(utf8) != a)
        return utf8 == ORLUTIL::StringHelper::WtoUTF8(b);
    return a == b;
}

bool Same(const std::vector<GiftInfo>& a, const std::vector<GiftInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].gift_id != b[i].gift_id || a[i].silver_cost != b[i].silver_cost ||
            a[i].user_gold_gain != b[i].user_gold_gain || a[i].exp_gain != b[i].exp_gain ||
            !SameName(a[i].gift_name, b[i].gift_name))
            return false;
    return true;
}

std::string Reserialised(const std::vector<GiftInfo>& list)
{
    return FuzzSupport::WriteJson(
        [&](FuzzSupport::JsonWriter& w)
        {
            w.StartObject();
            FuzzSupport::Text(w, "version", "0");
            w.Key("gifts");
            w.StartArray();
            for (const GiftInfo& gift : list)
            {
                w.StartObject();
                FuzzSupport::Number(w, "gift_id", gift.gift_id);
                FuzzSupport::Number(w, "silver_cost", gift.silver_cost);
                FuzzSupport::Number(w, "user_gold_gain", gift.user_gold_gain);
                FuzzSupport::Number(w, "exp_gain", gift.exp_gain);
                FuzzSupport::Text(w, "gift_name", ORLUTIL::StringHelper::WtoUTF8(gift.gift_name));
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string home = FuzzSupport::MakeScratchFolder("gifts");
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1)
    {
        std::istringstream stream(text);
        Gifts().__ParseFullGiftConfig(stream);
    }
    else if (ParseOwn(text))
    {
        const std::vector<GiftInfo> first = Gifts().GetGiftList();
        if (!ParseOwn(Reserialised(first)) || !Same(first, Gifts().GetGiftList()))
            std::abort();
    }
    const GiftInfo* flower = nullptr;
    if (Gifts().GetGiftInfo(1, &flower))
        std::abort();
    return 0;
}
