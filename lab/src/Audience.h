#pragma once
// The simulated audience of a channel: viewers who come and go, chat lines in
// Thai and English with emoticons and badges, gifts and flowers (the singer's
// gold follows the gift list), gift banners, mission progress and follows.
// Every kind of event draws from its own generator seeded from the audience
// seed and the channel id, so the n-th chat line of a channel is always the same.
#include <cstdint>
#include <string>
#include <vector>

#include "ChannelRoom.h"
#include "Directory.h"

namespace ZVLChn
{
namespace S2C
{
class ChannelUserInfo;
}
}  // namespace ZVLChn

namespace Lab
{
struct LabContext;

struct ChatLine
{
    int viewerIndex = 0;
    std::string text;
    std::string emoticon;  // empty: a text-only line
};

class Audience
{
public:
    // The first chat lines a channel's audience will say with these settings.
    static std::vector<ChatLine> Preview(const AudienceSettings& settings, const SeedData& seed, int roomId,
                                         int count);

    // Brings the viewers in (no frames: the room's user list carries them).
    static void Activate(Room& room, const AudienceSettings& settings, const LabContext& context, std::int64_t nowMs);
    static void Deactivate(Room& room);
    // Grows or shrinks the set of viewers to the settings, with join/leave frames.
    static void Resize(Room& room, const AudienceSettings& settings, const LabContext& context);
    // Emits what is due since the last tick.
    static void Tick(Room& room, const AudienceSettings& settings, LabContext& context, std::int64_t nowMs);

    // One-shot events (control API); false when there is no such viewer or gift.
    static bool Say(Room& room, const LabContext& context, int viewerIndex, const std::string& text,
                    const std::string& emoticon);
    static bool Give(Room& room, const AudienceSettings& settings, LabContext& context, int viewerIndex, int giftId,
                     int quantity);

    static std::string ViewerName(const SeedData& seed, int index);
    static Member ViewerMember(const SeedData& seed, int index);
};

// Frames and records the channel server and the audience both send.
void FillUserInfo(const Room& room, const Member& member, const LabContext& context, ZVLChn::S2C::ChannelUserInfo& info);
std::string UserJoinFrame(const Room& room, const Member& member, const LabContext& context);
std::string UserLeaveFrame(const Room& room, int userId);
std::string ChatFrame(const Member& member, const std::string& message, const std::string& xrwMessage);
}  // namespace Lab
