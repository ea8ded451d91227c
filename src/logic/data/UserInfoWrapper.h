#pragma once
// One user as the windows see it: a copy of the channel's user record, with the
// badges and chat bubble read from its extra data, and whether the user came
// from the channel (false for users built from ranking replies).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "src/logic/data/MessageWrapper.h"

namespace DataNS
{
class CUserInfoWrapper : public CMessageWrapperT<ZVLChn::S2C::ChannelUserInfo>
{
public:
    // Answers the user id of the current channel's singer, -1 while unknown.
    typedef std::function<int()> SingerIdProvider;

    // The highest spend level the windows have a picture for.
    static constexpr int kMaxSpendLevel = 40;

    // A channel user: the record copied, badges and bubble from its extra data.
    explicit CUserInfoWrapper(const Info& info);
    // A user outside the channel (ranking entries): id and spend level 0, empty
    // names, all four present.
    CUserInfoWrapper();
    CUserInfoWrapper(const CUserInfoWrapper&) = default;
    CUserInfoWrapper& operator=(const CUserInfoWrapper&) = default;

    int GetUserId() const;
    // NickName when present (even empty), else Name; UTF-8.
    std::string GetDisplayName() const;
    uint64_t GetIcon() const;
    std::string GetIconUrl() const;
    // 0 when absent, else clamped to 0..kMaxSpendLevel.
    int GetSpendLevel() const;
    // False when the user has no chat bubble.
    bool GetBubbleId(uint64_t& out) const;
    // The first badge the user holds for the current singer; false when there is
    // none or it lacks a title or level.
    bool GetSingerBadge(std::string& title, unsigned& level) const;
    bool IsChannelUser() const { return m_channelUser; }

    void SetNickName(const std::string& name);
    void SetIconUrl(const std::string& url);
    void SetUserId(int userId);

    const std::vector<P::Common::BadgeInfo>& GetBadges() const { return m_badges; }

    // The channel manager registers where the current singer's id comes from;
    // an empty provider restores the default (-1). GUI thread.
    static void SetSingerIdProvider(SingerIdProvider provider);
    static int CurrentSingerId();

private:
    void __ParseExtraData();

    std::vector<P::Common::BadgeInfo> m_badges;
    uint32_t m_bubbleId = 0;
    bool m_channelUser = false;
};
}  // namespace DataNS
