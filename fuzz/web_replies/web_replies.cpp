// The web API's small replies: the DJ check, a user's nickname, the follower
// count and a singer's top spenders. What a reply gives, written back as a
// reply of the same kind, must give the same again.
//
// Input: one selector byte (its value modulo 4 picks the reply), then the body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "brannic/string/StringHelper.h"
#include "common/JsonText.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/logic/data/UserInfoWrapper.h"

namespace
{
// The one user id every parser is given and every rebuilt reply names, so the second read asks
// about the same user as the first.
constexpr int kUser = 7;

using FuzzSupport::JsonWriter;

// Checks that __ParseDJId only ever answers 0, 1 or 2, and that a reply rebuilt from answer 0 or
// 1, with "djid" set to "20" or "1" and "user_id" set to kUser, yields the same answer again;
// answer 2 has no rebuilt form and ends the check.
void DJ(const std::string& body)
{
    const int answer = ManagerNS::__ParseDJId(kUser, body);
    if (answer < 0 || answer > 2)
        std::abort();
    if (answer == 2)
        return;
    // 1 is a DJ id starting with "2" for this very user; 0 anything else that was read.
    const std::string again = FuzzSupport::WriteJson(
        [&](JsonWriter& w)
        {
            w.StartObject();
            FuzzSupport::Text(w, "djid", answer == 1 ? "20" : "1");
            FuzzSupport::Number(w, "user_id", kUser);
            w.EndObject();
        });
    if (ManagerNS::__ParseDJId(kUser, again) != answer)
        std::abort();
}

// The name starts as a marker value so that a refused reply can be caught changing it. A read name
// is compared in UTF-8 form, written into a one-entry UserInfoList under UserInfo.Nickname for
// kUser, and must read back to the same UTF-8.
void UserName(const std::string& body)
{
    std::wstring name = L"unchanged";
    if (!ManagerNS::__ParseGetUserNameByID(kUser, body, name))
    {
        if (name != L"unchanged")
            std::abort();
        return;
    }
    const std::string utf8 = ORLUTIL::StringHelper::WtoUTF8(name);
    const std::string again = FuzzSupport::WriteJson(
        [&](JsonWriter& w)
        {
            w.StartObject();
            w.Key("UserInfoList");
            w.StartArray();
            w.StartObject();
            FuzzSupport::Number(w, "UserId", kUser);
            w.Key("UserInfo");
            w.StartObject();
            FuzzSupport::Text(w, "Nickname", utf8);
            w.EndObject();
            w.EndObject();
            w.EndArray();
            w.EndObject();
        });
    std::wstring name2;
    if (!ManagerNS::__ParseGetUserNameByID(kUser, again, name2) || ORLUTIL::StringHelper::WtoUTF8(name2) != utf8)
        std::abort();
}

void FollowerCount(const std::string& body)
{
    // A refused body is skipped without checks; count2 starts at -1 so that a read which succeeds
    // without setting it fails the comparison, unless the first count was itself -1.
    int count = 0;
    if (!ManagerNS::__ParseMyFollowerInfo(body, count))
        return;
    int count2 = -1;
    if (!ManagerNS::__ParseMyFollowerInfo(
            FuzzSupport::WriteJson([&](JsonWriter& w)
                                   {
                                       w.StartObject();
                                       FuzzSupport::Number(w, "follow_count", count);
                                       w.EndObject();
                                   }),
            count2) ||
        count2 != count)
        std::abort();
}

// A refused reply must leave the list empty. An accepted one is rewritten as "ranks" entries
// holding uid, nickname and icon in list order, and the list read back must match in length and,
// position by position, in all three fields.
void TopSpenders(const std::string& body)
{
    UserInfoWrapperPtrList_t list;
    if (!ManagerNS::__ParseTopSpender(body, list))
    {
        if (!list.empty())
            std::abort();
        return;
    }
    const std::string again = FuzzSupport::WriteJson(
        [&](JsonWriter& w)
        {
            w.StartObject();
            w.Key("ranks");
            w.StartArray();
            for (const auto& user : list)
            {
                w.StartObject();
                FuzzSupport::Number(w, "uid", user->GetUserId());
                FuzzSupport::Text(w, "nickname", user->GetDisplayName());
                FuzzSupport::Text(w, "icon", user->GetIconUrl());
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
    UserInfoWrapperPtrList_t list2;
    if (!ManagerNS::__ParseTopSpender(again, list2) || list2.size() != list.size())
        std::abort();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->GetUserId() != list2[i]->GetUserId() || list[i]->GetDisplayName() != list2[i]->GetDisplayName() ||
            list[i]->GetIconUrl() != list2[i]->GetIconUrl())
            std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Everything after the selector byte is the body, so a one-byte input gives an empty body.
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    // For example selector 6 gives 2 and runs FollowerCount; 3, 7, 11 and so on fall to the
    // default and run TopSpenders.
    switch (data[0] % 4)
    {
    case 0:
        DJ(body);
        break;
    case 1:
        UserName(body);
        break;
    case 2:
        FollowerCount(body);
        break;
    default:
        TopSpenders(body);
        break;
    }
    return 0;
}
