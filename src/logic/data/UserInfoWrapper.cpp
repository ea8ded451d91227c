/*
 * The channel constructor copies the user record and reads badges and bubble from its extra data
 * once, so later getters read cached fields. Getters answer 0 or empty when a field is absent.
 * Singer badges are matched against an id from one process-wide provider, which the static setter
 * replaces.
 */
#include "src/logic/data/UserInfoWrapper.h"

#include <algorithm>
#include <utility>

namespace DataNS
{
namespace
{
// One provider for the whole process, built on first use and holding an empty function until
// SetSingerIdProvider fills it.
CUserInfoWrapper::SingerIdProvider& Provider()
{
    static CUserInfoWrapper::SingerIdProvider provider;
    return provider;
}
}  // namespace

CUserInfoWrapper::CUserInfoWrapper(const Info& info) : CMessageWrapperT(info), m_channelUser(true)
{
    __ParseExtraData();
}

CUserInfoWrapper::CUserInfoWrapper()
{
    m_info.set_name(std::string());
    m_info.set_nickname(std::string());
    m_info.set_userid(0);
    m_info.set_spendlevel(0);
}

void CUserInfoWrapper::__ParseExtraData()
{
    if (!m_info.has_extradata())
        return;
    // Parsed apart, so malformed extra data leaves the user without badges.
    P::Common::UserExtraInfo extra;
    if (!extra.ParseFromString(m_info.extradata()))
        return;
    m_badges.assign(extra.badges().begin(), extra.badges().end());
    // A bubble whose id is 0 is stored as 0 too, which GetBubbleId then reports as no bubble.
    m_bubbleId = extra.has_bubble() && extra.bubble().has_id() ? extra.bubble().id() : 0;
}

int CUserInfoWrapper::GetUserId() const
{
    return m_info.has_userid() ? m_info.userid() : 0;
}

std::string CUserInfoWrapper::GetDisplayName() const
{
    if (m_info.has_nickname())
        return m_info.nickname();
    if (m_info.has_name())
        return m_info.name();
    return std::string();
}

uint64_t CUserInfoWrapper::GetIcon() const
{
    return m_info.has_icon() ? m_info.icon() : 0;
}

std::string CUserInfoWrapper::GetIconUrl() const
{
    return m_info.has_iconurl() ? m_info.iconurl() : std::string();
}

int CUserInfoWrapper::GetSpendLevel() const
{
    // The level picks one of the level pictures: keep it inside their range.
    if (!m_info.has_spendlevel())
        return 0;
    // For example, a stored level of 55 gives 40, -3 gives 0, and 12 stays 12.
    return std::min(std::max(m_info.spendlevel(), 0), kMaxSpendLevel);
}

bool CUserInfoWrapper::GetBubbleId(uint64_t& out) const
{
    if (m_bubbleId == 0)
        return false;
    out = m_bubbleId;
    return true;
}

bool CUserInfoWrapper::GetSingerBadge(std::string& title, unsigned& level) const
{
    // Read once per call; with no provider it is -1, which matches only a badge whose singer field
    // is -1.
    const int singer = CurrentSingerId();
    for (const P::Common::BadgeInfo& badge : m_badges)
    {
        if (!badge.has_singer() || badge.singer() != singer)
            continue;
        // The first matching badge decides: an incomplete one ends the search instead of trying
        // later badges.
        if (!badge.has_title() || !badge.has_level())
            return false;
        title = badge.title();
        level = static_cast<unsigned>(badge.level());
        return true;
    }
    return false;
}

void CUserInfoWrapper::SetNickName(const std::string& name)
{
    m_info.set_nickname(name);
}

void CUserInfoWrapper::SetIconUrl(const std::string& url)
{
    m_info.set_iconurl(url);
}

void CUserInfoWrapper::SetUserId(int userId)
{
    m_info.set_userid(userId);
}

void CUserInfoWrapper::SetSingerIdProvider(SingerIdProvider provider)
{
    Provider() = std::move(provider);
}

int CUserInfoWrapper::CurrentSingerId()
{
    const SingerIdProvider& provider = Provider();
    // An empty std::function tests false, so -1 comes back until a provider is set.
    return provider ? provider() : -1;
}
}  // namespace DataNS
