/*
 * Builds the user and chat-line wrappers that chat tests feed to windows, straight from protobuf
 * messages. MakeUser fills the user info from a UserSpec and serializes the bubble and badge into
 * the extra data. ChatList serializes format and content pairs into a chat list, and MakeChat
 * wraps those bytes as a sub-channel 0 chat line with its sender attached.
 */
#pragma once
// Users and chat lines as the channel manager hands them to the windows.
#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZVLCommonBuddyProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"

namespace chattest
{
// Zero or empty fields mean "leave out" for the level, bubble, icon URL and badge, as MakeUser
// tests each of them before setting it.
struct UserSpec
{
    int id = 1;
    std::string name = "user";
    int level = 0;
    int bubble = 0;             // 0: none
    std::string iconUrl;        // empty: absent
    std::string badgeTitle;     // empty: no badge
    int badgeLevel = 1;
    int badgeSinger = -1;       // the singer the badge is for
};

inline UserInfoWrapperPtr_t MakeUser(const UserSpec& spec)
{
    DataNS::CUserInfoWrapper::Info info;
    info.set_userid(spec.id);
    // The login name is derived from the id, for example id 7 gives "login7", and the icon number
    // is id times ten, 70.
    info.set_name("login" + std::to_string(spec.id));
    info.set_nickname(spec.name);
    if (spec.level != 0)
        info.set_spendlevel(spec.level);
    if (!spec.iconUrl.empty())
        info.set_iconurl(spec.iconUrl);
    info.set_icon(static_cast<uint64_t>(spec.id) * 10);
    P::Common::UserExtraInfo extra;
    if (spec.bubble != 0)
        extra.mutable_bubble()->set_id(static_cast<uint32_t>(spec.bubble));
    if (!spec.badgeTitle.empty())
    {
        P::Common::BadgeInfo* badge = extra.add_badges();
        badge->set_title(spec.badgeTitle);
        badge->set_level(spec.badgeLevel);
        badge->set_singer(spec.badgeSinger);
    }
    // The extra info is always serialized and stored, even with no bubble or badge, in which case
    // the stored bytes are empty.
    std::string bytes;
    extra.SerializePartialToString(&bytes);
    info.set_extradata(bytes);
    return std::make_shared<DataNS::CUserInfoWrapper>(info);
}

// Short form for the common case of id, nickname and level, with every other UserSpec default
// kept.
inline UserInfoWrapperPtr_t MakeUser(int id, const std::string& name, int level)
{
    UserSpec spec;
    spec.id = id;
    spec.name = name;
    spec.level = level;
    return MakeUser(spec);
}

// Each pair is one chat item, format first and content second.
typedef std::vector<std::pair<std::string, std::string>> Items;

inline std::string ChatList(const Items& items)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    for (const auto& item : items)
    {
        auto* entry = list.add_chatitems();
        entry->set_format(item.first);
        entry->set_content(item.second);
    }
    std::string bytes;
    list.SerializePartialToString(&bytes);
    return bytes;
}

inline chatDataWrapperPtr_t MakeChat(const UserInfoWrapperPtr_t& sender, const std::string& messageBytes)
{
    DataNS::CChatDataWrapper::Info info;
    info.set_subchannelid(0);
    // A null sender gives user id 0 and leaves the wrapper's sender null.
    info.set_userid(sender ? sender->GetUserId() : 0);
    info.set_message(messageBytes);
    auto chat = boost::make_shared<DataNS::CChatDataWrapper>(info);
    chat->SetSender(sender);
    return chat;
}
}  // namespace chattest
