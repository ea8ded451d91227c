/*
 * Simulates a channel's audience on top of a Room, with every counter and generator kept in
 * room.audience. Activate seeds four per-room generators (chat, gifts, flowers, churn) and adds
 * the viewer members. Tick turns elapsed time into whole counts of due events and broadcasts
 * leave, join, chat, gift, banner and mission frames. Say and Give run the same chat and gift
 * paths once. Viewers are keyed by kFirstViewerId plus their index, and Present brings a missing,
 * unbarred viewer back before it speaks or gives. Tick, Resize and the mission steps do nothing
 * until Activate has run.
 */
#include "Audience.h"

#include <algorithm>

#include "LabContext.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "wire/Commands.h"
#include "wire/Frame.h"

namespace Lab
{
namespace
{
using namespace ChannelOut;

// Ticks are bounded: after a stall the audience does not make up more than a second.
constexpr double kMostDueSeconds = 1.0;

// Mixes the audience seed, the room id and a stream number, so each stream of each room repeats
// the same sequence. Preview and Activate both take stream 1 for chat with the same NextLine,
// which is why a preview matches what Tick later says.
std::mt19937 Generator(unsigned seed, int roomId, unsigned stream)
{
    std::seed_seq sequence{seed, static_cast<unsigned>(roomId), stream};
    return std::mt19937(sequence);
}

// An empty range yields 0 instead of a modulo by zero; otherwise the index falls in [0, count).
unsigned Pick(std::mt19937& rng, std::size_t count) { return count == 0 ? 0 : rng() % count; }

ChatLine NextLine(std::mt19937& rng, const AudienceSettings& settings, const SeedData& seed)
{
    ChatLine line;
    // Viewer counts below 1 are treated as 1, so the speaker index is then always 0.
    line.viewerIndex = static_cast<int>(Pick(rng, static_cast<std::size_t>(std::max(1, settings.viewers))));
    line.text = seed.chatLines.empty() ? std::string("hello") : seed.chatLines[Pick(rng, seed.chatLines.size())];
    // The rng() draw happens on every line; a second draw picks the emoticon only when one is
    // added, about one line in four.
    if (rng() % 4 == 0 && !seed.emoticons.empty())
        line.emoticon = seed.emoticons[Pick(rng, seed.emoticons.size())];
    return line;
}

// Builds a serialized MultiFormatChatList with a "text" item and, when an emoticon is given, a
// second "eicon" item; the partial serialization does not stop on unset required fields.
std::string ChatList(const std::string& text, const std::string& emoticon)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    auto* item = list.add_chatitems();
    item->set_format("text");
    item->set_content(text);
    if (!emoticon.empty())
    {
        auto* icon = list.add_chatitems();
        icon->set_format("eicon");
        icon->set_content(emoticon);
    }
    std::string bytes;
    list.SerializePartialToString(&bytes);
    return bytes;
}

// The viewer comes back when it had left, so every line has a present speaker;
// null for a viewer that is banned or still kicked, who stays away.
Member* Present(Room& room, const LabContext& context, int index)
{
    const int id = kFirstViewerId + index;
    if (room.Barred(id, NowMs()))
        return nullptr;
    auto found = room.members.find(id);
    if (found == room.members.end())
    {
        // A returning viewer is rebuilt from the seed by its index, so it comes back with the same
        // ids, names and badge, and the join frame tells the room.
        found = room.members.emplace(id, Audience::ViewerMember(context.directory.Seed(), index)).first;
        room.Broadcast(UserJoinFrame(room, found->second, context));
    }
    return &found->second;
}

// Broadcasts the singer's mission: the record whose index equals missionIndex with the current
// progress, the record at the next index with progress 0 if the seed has one, and the number of
// records. Without a matching record no frame is sent.
void PushMission(Room& room, const SeedData& seed)
{
    if (seed.missions.empty())
        return;
    // Records are found by their index field, not by vector position, so the seed need not list
    // them in order.
    const auto at = [&](int index) -> const MissionRecord*
    {
        for (const MissionRecord& mission : seed.missions)
        {
            if (mission.index == index)
                return &mission;
        }
        return nullptr;
    };
    const MissionRecord* current = at(room.audience.missionIndex);
    if (current == nullptr)
        return;
    P::Common::Mission mission;
    auto* daily = mission.mutable_daily_missions();
    auto fill = [](P::Common::Mission::DailyMissionItem* item, const MissionRecord& record, std::int64_t progress)
    {
        item->set_item_id(record.itemId);
        item->set_index(record.index);
        item->set_current(progress);
        item->set_times(record.target);
        item->set_title(record.title);
    };
    fill(daily->mutable_current(), *current, room.audience.missionCurrent);
    if (const MissionRecord* next = at(current->index + 1))
        fill(daily->mutable_next(), *next, 0);
    daily->set_total(static_cast<std::int64_t>(seed.missions.size()));
    ZVLChn::S2C::ChannelPushSingerInfo push;
    push.set_userid(room.singer);
    push.set_mission(mission.SerializePartialAsString());
    room.Broadcast(Wire::Encode(kPushSingerInfo, push));
}

// Raises progress by one, capped at the target, and pushes it before moving on. Example: target 3
// and progress 2 give progress 3, a push showing 3 of 3, then the next index with progress 0. The
// index only advances while it is below the number of records.
void StepMission(Room& room, const SeedData& seed)
{
    AudienceState& state = room.audience;
    const MissionRecord* current = nullptr;
    for (const MissionRecord& mission : seed.missions)
    {
        if (mission.index == state.missionIndex)
            current = &mission;
    }
    if (current == nullptr)
        return;
    if (state.missionCurrent < current->target)
        ++state.missionCurrent;
    PushMission(room, seed);
    if (state.missionCurrent >= current->target && state.missionIndex < static_cast<int>(seed.missions.size()))
    {
        ++state.missionIndex;
        state.missionCurrent = 0;
    }
}

// A null gift is a flower: id 1, flower currency, no newgiftid, and only the flower counter moves.
// A real gift uses silver, adds goldGain times quantity to the singer's gold, may raise a banner
// and counts towards the next mission step.
void SendGift(Room& room, const AudienceSettings& settings, LabContext& context, Member& from, const GiftRecord* gift,
              int quantity)
{
    const bool flower = gift == nullptr;
    ZVLChn::S2C::SendGiftResponse response;
    const int giftId = flower ? 1 : gift->id;
    // giftid is set only for ids the GiftType enum knows; newgiftid carries the raw id of any real
    // gift.
    if (P::Common::GiftType_IsValid(giftId))
        response.set_giftid(static_cast<P::Common::GiftType>(giftId));
    if (!flower)
        response.set_newgiftid(static_cast<unsigned>(giftId));
    response.set_quantity(static_cast<unsigned>(quantity));
    // Each send is reported as its own combo, so the accumulated quantity equals this quantity.
    response.set_accumulatedquantity(static_cast<unsigned>(quantity));
    response.set_fromuser(static_cast<unsigned>(from.userId));
    response.set_touser(static_cast<unsigned>(room.singer));
    response.set_channelid(static_cast<unsigned>(room.id));
    response.set_subchannelid(0);
    response.set_errorcode(0);
    response.set_currency(flower ? P::Common::CURRENCY_FLOWERS : P::Common::CURRENCY_SILVER);
    response.set_combotimes(1);
    response.set_timestamp(static_cast<unsigned>(NowMs() / 1000));
    room.Broadcast(Wire::Encode(kSendGift, response));
    if (flower)
    {
        ++room.audience.flowers;
        return;
    }
    ++room.audience.gifts;
    context.directory.AddGold(room.singer, static_cast<std::int64_t>(gift->goldGain) * quantity);
    // The banner depends on the total silver cost: silverCost 100 with quantity 5 reaches a
    // bannerMinSilver of 500.
    if (gift->silverCost * quantity >= settings.bannerMinSilver)
    {
        const auto singer = context.directory.User(room.singer);
        ZVLChn::S2C::GiftBannerNotifyReply banner;
        banner.set_fromname(from.nickname);
        banner.set_toname(singer ? singer->nickname : std::string());
        banner.set_giftid(giftId);
        banner.set_amount(quantity);
        banner.set_channelid(static_cast<unsigned>(room.id));
        banner.set_subchannelid(0);
        banner.set_channelname(room.title);
        banner.set_isvip(from.badge == 1);
        banner.set_badge(from.badge);
        banner.set_level(from.spendLevel);
        banner.set_fromuser(static_cast<unsigned>(from.userId));
        banner.set_touser(static_cast<unsigned>(room.singer));
        banner.set_fromicon(context.UserIcon(from.userId));
        banner.set_toicon(context.UserIcon(room.singer));
        room.Broadcast(Wire::Encode(kGiftBanner, banner));
    }
    // With missionEveryGifts 3, every third real gift steps the mission; at 0 or below the
    // increment is skipped, so giftsSinceStep stays put and no step happens.
    if (settings.missionEveryGifts > 0 && ++room.audience.giftsSinceStep >= settings.missionEveryGifts)
    {
        room.audience.giftsSinceStep = 0;
        StepMission(room, context.directory.Seed());
    }
}

// Adds rate times seconds to a fractional carry capped at the larger of 1 and one second's worth,
// returns the whole part and keeps the fraction. Example: rate 0.4, carry 0.8 and 0.5 s give 1.0,
// so one event and carry 0. After a 10 s stall at rate 3 the cap allows 3 events, not 30.
int DueNow(double& due, double rate, double seconds)
{
    due = std::min(due + rate * seconds, std::max(1.0, rate * kMostDueSeconds));
    const int count = static_cast<int>(due);
    due -= count;
    return count;
}
}  // namespace

void FillUserInfo(const Room& room, const Member& member, const LabContext& context, ZVLChn::S2C::ChannelUserInfo& info)
{
    info.set_userid(member.userId);
    info.set_name(member.name);
    info.set_nickname(member.nickname);
    info.set_usertype(member.viewer ? 0 : 1);
    info.set_clienttype(11);
    info.set_badge(member.badge);
    info.set_issinger(member.userId == room.singer);
    info.set_iconurl(context.UserIcon(member.userId));
    info.set_spendlevel(member.spendLevel);
    P::Common::UserExtraInfo extra;
    const auto& badges = context.directory.Seed().badges;
    // Badge b maps to badges[b - 1]; 0 or a value past the list adds no badge entry.
    if (member.badge > 0 && member.badge <= badges.size())
    {
        auto* badge = extra.add_badges();
        badge->set_title(badges[member.badge - 1]);
        badge->set_level(static_cast<int>(member.badge));
        badge->set_singer(room.singer);
    }
    info.set_extradata(extra.SerializePartialAsString());
}

std::string UserJoinFrame(const Room& room, const Member& member, const LabContext& context)
{
    ZVLChn::S2C::UserJoinChannel join;
    join.set_channelid(room.id);
    join.set_subchannelid(0);
    FillUserInfo(room, member, context, *join.mutable_userinfo());
    return Wire::Encode(kUserJoin, join);
}

std::string UserLeaveFrame(const Room& room, int userId)
{
    ZVLChn::S2C::LeaveChannelResult leave;
    leave.set_channelid(room.id);
    leave.set_subchannelid(0);
    leave.set_userid(userId);
    return Wire::Encode(kUserLeave, leave);
}

std::string ChatFrame(const Member& member, const std::string& message, const std::string& xrwMessage)
{
    ZVLChn::S2C::RecvPublicChat chat;
    chat.set_subchannelid(0);
    chat.set_userid(member.userId);
    chat.set_message(message);
    // The alternate message field is only written when it has content.
    if (!xrwMessage.empty())
        chat.set_xrwmessage(xrwMessage);
    auto* ext = chat.mutable_extinfo();
    ext->set_userid(member.userId);
    ext->set_name(member.name);
    ext->set_nickname(member.nickname);
    ext->set_badge(member.badge);
    return Wire::Encode(kRecvChat, chat);
}

// Names wrap around the seed list with a round suffix: with 3 names, index 4 gives names[1]
// followed by " 2". Without names, index 4 gives "viewer 5".
std::string Audience::ViewerName(const SeedData& seed, int index)
{
    if (seed.viewerNames.empty())
        return "viewer " + std::to_string(index + 1);
    const std::size_t round = static_cast<std::size_t>(index) / seed.viewerNames.size();
    const std::string& name = seed.viewerNames[static_cast<std::size_t>(index) % seed.viewerNames.size()];
    return round == 0 ? name : name + " " + std::to_string(round + 1);
}

Member Audience::ViewerMember(const SeedData& seed, int index)
{
    Member member;
    // Must stay kFirstViewerId plus index, the same id that Present, Resize and Tick look up.
    member.userId = kFirstViewerId + index;
    member.name = "viewer" + std::to_string(index + 1);
    member.nickname = ViewerName(seed, index);
    member.viewer = true;
    member.viewerIndex = index;
    // Spend level cycles 0 to 14; badge cycles 0 to the badge count, where 0 means no badge.
    member.spendLevel = index % 15;
    member.badge = seed.badges.empty() ? 0 : static_cast<std::uint64_t>(index % (seed.badges.size() + 1));
    return member;
}

// Uses a fresh generator and leaves the room untouched, so previews never shift the live chat
// sequence.
std::vector<ChatLine> Audience::Preview(const AudienceSettings& settings, const SeedData& seed, int roomId, int count)
{
    std::mt19937 rng = Generator(settings.seed, roomId, 1);
    std::vector<ChatLine> lines;
    for (int i = 0; i < count; ++i) lines.push_back(NextLine(rng, settings, seed));
    return lines;
}

void Audience::Activate(Room& room, const AudienceSettings& settings, const LabContext& context, std::int64_t nowMs)
{
    AudienceState& state = room.audience;
    // A second Activate keeps the running counters, carries and generators.
    if (state.active)
        return;
    state = AudienceState();
    state.active = true;
    state.chatRng = Generator(settings.seed, room.id, 1);
    state.giftRng = Generator(settings.seed, room.id, 2);
    state.flowerRng = Generator(settings.seed, room.id, 3);
    state.churnRng = Generator(settings.seed, room.id, 4);
    state.lastTickMs = nowMs;
    const SeedData& seed = context.directory.Seed();
    // Starts at the seed's current mission when positive, else 1, and takes that record's stored
    // progress.
    state.missionIndex = seed.missionCurrent > 0 ? seed.missionCurrent : 1;
    for (const MissionRecord& mission : seed.missions)
    {
        if (mission.index == state.missionIndex)
            state.missionCurrent = mission.current;
    }
    const std::int64_t now = NowMs();
    for (int i = 0; i < settings.viewers; ++i)
    {
        // Barred viewers stay out; emplace also leaves any member already holding that id as it
        // is.
        if (!room.Barred(kFirstViewerId + i, now))
            room.members.emplace(kFirstViewerId + i, ViewerMember(seed, i));
    }
}

// Viewers leave without leave frames and the counters stay; non-viewer members remain.
void Audience::Deactivate(Room& room)
{
    room.audience.active = false;
    for (auto it = room.members.begin(); it != room.members.end();)
        it = it->second.viewer ? room.members.erase(it) : std::next(it);
}

void Audience::Resize(Room& room, const AudienceSettings& settings, const LabContext& context)
{
    if (!room.audience.active)
        return;
    // First drops viewers whose index is now out of range, with leave frames; then every missing
    // index below the count comes back through Present, which skips barred viewers and sends
    // joins.
    for (auto it = room.members.begin(); it != room.members.end();)
    {
        if (it->second.viewer && it->second.viewerIndex >= settings.viewers)
        {
            const int id = it->first;
            it = room.members.erase(it);
            room.Broadcast(UserLeaveFrame(room, id));
        }
        else
        {
            ++it;
        }
    }
    for (int i = 0; i < settings.viewers; ++i)
    {
        if (room.members.count(kFirstViewerId + i) == 0)
            Present(room, context, i);
    }
}

void Audience::Tick(Room& room, const AudienceSettings& settings, LabContext& context, std::int64_t nowMs)
{
    AudienceState& state = room.audience;
    if (!state.active || settings.viewers <= 0)
        return;
    // lastTickMs is updated before the zero check, so a clock that steps back yields no events and
    // no later burst.
    const double seconds = static_cast<double>(nowMs - state.lastTickMs) / 1000.0;
    state.lastTickMs = nowMs;
    if (seconds <= 0)
        return;
    const SeedData& seed = context.directory.Seed();
    const std::size_t viewers = static_cast<std::size_t>(settings.viewers);

    // Churn toggles one random viewer: a present one leaves, an absent one returns unless barred.
    for (int n = DueNow(state.churnDue, settings.churnPerSecond, seconds); n > 0; --n)
    {
        const int index = static_cast<int>(Pick(state.churnRng, viewers));
        const int id = kFirstViewerId + index;
        if (room.members.erase(id) != 0)
            room.Broadcast(UserLeaveFrame(room, id));
        else
            Present(room, context, index);
    }
    if (int n = DueNow(state.chatDue, settings.chatPerSecond, seconds); n > 0)
    {
        for (; n > 0; --n)
        {
            const ChatLine line = NextLine(state.chatRng, settings, seed);
            Say(room, context, line.viewerIndex, line.text, line.emoticon);
        }
    }
    // Without seed gifts the due count is still consumed. Each gift draws the viewer, the gift and
    // the quantity, in that order.
    for (int n = DueNow(state.giftDue, settings.giftsPerSecond, seconds); n > 0 && !seed.gifts.empty(); --n)
    {
        const int index = static_cast<int>(Pick(state.giftRng, viewers));
        const GiftRecord& gift = seed.gifts[Pick(state.giftRng, seed.gifts.size())];
        // Half of the draws give 1, the rest 3, 5 or 10.
        static const int kQuantities[] = {1, 1, 1, 3, 5, 10};
        const int quantity = kQuantities[Pick(state.giftRng, 6)];
        // A barred viewer still uses up its draws but sends nothing.
        if (Member* from = Present(room, context, index))
            SendGift(room, settings, context, *from, &gift, quantity);
    }
    for (int n = DueNow(state.flowerDue, settings.flowersPerSecond, seconds); n > 0; --n)
    {
        const int index = static_cast<int>(Pick(state.flowerRng, viewers));
        if (Member* from = Present(room, context, index))
            SendGift(room, settings, context, *from, nullptr, 1);
    }
    for (int n = DueNow(state.followDue, settings.followsPerSecond, seconds); n > 0; --n)
    {
        // Follows need no viewer; each adds a follower in the directory and to the room's counter.
        context.directory.AddFollower(room.singer);
        ++state.follows;
    }
}

bool Audience::Say(Room& room, const LabContext& context, int viewerIndex, const std::string& text,
                   const std::string& emoticon)
{
    if (viewerIndex < 0)
        return false;
    const Member* speaker = Present(room, context, viewerIndex);
    if (speaker == nullptr)
        return false;
    const std::string message = ChatList(text, emoticon);
    // The same serialized chat list goes into both message fields.
    room.Broadcast(ChatFrame(*speaker, message, message));
    ++room.audience.chatLines;
    return true;
}

bool Audience::Give(Room& room, const AudienceSettings& settings, LabContext& context, int viewerIndex, int giftId,
                    int quantity)
{
    if (viewerIndex < 0 || quantity <= 0)
        return false;
    const GiftRecord* gift = nullptr;
    // If several records share the id, the last one wins.
    for (const GiftRecord& candidate : context.directory.Seed().gifts)
    {
        if (candidate.id == giftId)
            gift = &candidate;
    }
    // Id 1 without a gift record falls through to the flower path, since gift stays null.
    if (gift == nullptr && giftId != 1)
        return false;
    Member* from = Present(room, context, viewerIndex);
    if (from == nullptr)
        return false;
    SendGift(room, settings, context, *from, gift, quantity);
    return true;
}
}  // namespace Lab
