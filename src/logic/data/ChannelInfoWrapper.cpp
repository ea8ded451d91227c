/*
 * Reads a copy of one channel-list record for the windows. The constructor fixes the channel and
 * sub-channel ids, using 0 for either when it is absent, and each getter returns its field or an
 * empty or zero default when the field is unset. GetCoverPicture chooses between two cover
 * sources: a room-service URL, or a folder path built from the channel id. GetLiveUrl takes the
 * stream address from the record's JSON room data, parsed under size bounds, and returns empty on
 * any failure.
 */
#include "src/logic/data/ChannelInfoWrapper.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <exception>

#include "boundedjson/BoundedJson.h"
#include "src/GUI/src/log/Logger.h"

namespace DataNS
{
CChannelInfoWrapper::CChannelInfoWrapper(const Info& info)
    : CMessageWrapperT(info),
      m_channelId(info.has_channelid() ? static_cast<int>(info.channelid()) : 0),
      m_subChannelId(info.has_subchannelid() ? static_cast<int>(info.subchannelid()) : 0)
{
}

std::string CChannelInfoWrapper::GetTitle() const
{
    return m_info.has_title() ? m_info.title() : std::string();
}

unsigned CChannelInfoWrapper::GetCCU() const
{
    return m_info.has_ccu() ? m_info.ccu() : 0;
}

std::string CChannelInfoWrapper::GetCoverUrl() const
{
    return m_info.has_coverurl() ? m_info.coverurl() : std::string();
}

std::string CChannelInfoWrapper::GetTcpIP() const
{
    return m_info.has_tcpip() ? m_info.tcpip() : std::string();
}

unsigned CChannelInfoWrapper::GetTcpPort() const
{
    return m_info.has_tcpport() ? m_info.tcpport() : 0;
}

bool CChannelInfoWrapper::GetCoverPicture(int& resourceType, std::string& id) const
{
    // Only a non-empty room id selects the room-service branch. An empty one falls through to the
    // numbered cover.
    if (m_info.has_tencentroomid() && !m_info.tencentroomid().empty())
    {
        // A room-service channel has only its cover URL; the numbered cover of
        // the record does not belong to it.
        id = GetCoverUrl();
        if (id.empty())
            return false;
        id += "_300";
        resourceType = 4;
        return true;
    }
    if (!m_info.has_cover())
        return false;
    id = __BuildCoverPath();
    resourceType = 3;
    return true;
}

// The picture store spreads covers over folders named after the channel id's
// groups of three digits, lowest group first, e.g. 2005001/0 cover 42 is
// "1/5/2005001/0.42".
std::string CChannelInfoWrapper::__BuildCoverPath() const
{
    std::string path;
    // Ids below 1000 get no folder prefix, e.g. 999/2 cover 7 is "999/2.7".
    for (int c = m_channelId; c >= 1000; c /= 1000)
        path += std::to_string(c % 1000) + "/";
    // Keeps the low 32 bits of the cover and reads them as signed, so 0xFFFFFFFF is written as -1.
    const int32_t cover = static_cast<int32_t>(static_cast<uint32_t>(m_info.cover() & 0xFFFFFFFFu));
    path += std::to_string(m_channelId) + "/" + std::to_string(m_subChannelId) + "." + std::to_string(cover);
    return path;
}

std::string CChannelInfoWrapper::GetLiveUrl() const
{
    if (!m_info.has_tencentdata())
        return std::string();
    try
    {
        rapidjson::Document doc;
        const JsonVerdict verdict = ParseBoundedJson(m_info.tencentdata(), doc);
        // Only a bounds verdict is logged. Other verdicts that are not Ok return empty without a
        // log line.
        if (BreaksBounds(verdict))
            LOG_WRITE(LOG_LEVEL_ERROR, "get live url parse error");
        if (verdict != JsonVerdict::Ok || !doc.IsObject())
            return std::string();
        const auto member = doc.FindMember("kestova_url");
        if (member == doc.MemberEnd() || !member->value.IsString())
            return std::string();
        return std::string(member->value.GetString(), member->value.GetStringLength());
    }
    catch (const std::exception&)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "get live url parse error");
        return std::string();
    }
}
}  // namespace DataNS
