/*
 * Tracks the daily missions of the singer now shown and tells the mission panel, through the
 * SingerMission notice, what to display. ChangeSinger hides the panel, records the singer and
 * requests that singer's set. A reply is kept only if it is for the singer still held; it is
 * parsed into m_missions by index, together with the total, name and link. The reply's current
 * index then selects m_current. Later channel pushes for the same singer overwrite fields of
 * m_current, with m_singerId as the shared guard.
 */
#include "src/logic/res/RankingSvcManager.h"

#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "ZVLCommonProtocol.pb.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/DownloadManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/res/JsonRead.h"

namespace ManagerNS
{
namespace
{
void Raise(NotifyNS::SingerMissionNotifyType type)
{
    N::SingerMissionNotifyManager().Notify(type);
}

// The present fields of a pushed mission over the held one.
void CopyPresent(const P::Common::Mission::DailyMissionItem& item, MissionItem& into)
{
    // Only the fields the message carries are copied, so a push holding just current keeps the
    // held index, title and target.
    if (item.has_item_id())
        into.item_id = item.item_id();
    if (item.has_index())
        into.index = item.index();
    if (item.has_current())
        into.current = item.current();
    if (item.has_times())
        into.target = item.times();
    if (item.has_title())
        into.title = item.title();
}
}  // namespace

void CRankingSvcManager::ChangeSinger(int singerId)
{
    Raise(NotifyNS::SingerMission_Hide);
    if (singerId == 0)
    {
        // Nobody is shown now: what still comes for the previous singer is stale.
        m_singerId = -1;
        return;
    }
    m_singerId = singerId;
    __HttpReadSingerMission(singerId);
}

void CRankingSvcManager::__HttpReadSingerMission(int singerId)
{
    const std::string base = AppEndpoints().Get(Endpoint::Ranking);
    if (base.empty())
        return;
    CDownloadReq req;
    req.bSaveToFile = false;
    req.strUrl = ORLUTIL::StringHelper::UTF8toW(base + "/mission/daily?uid=" + std::to_string(singerId));
    LOG_WRITE(LOG_LEVEL_DEBUG, "loading singer mission=%ls", req.strUrl.c_str());
    // The singer id travels with the request, so a reply arriving after another ChangeSinger can
    // be recognised and dropped.
    req.SetCallback([singerId](CDownloadReq done)
                    { CRankingSvcManager::Instance()->__OnDownloadComplete(std::move(done), singerId); });
    CDownloadManager::Instance()->Download(req);
}

void CRankingSvcManager::__OnDownloadComplete(CDownloadReq req, int singerId)
{
    // The singer is checked before success, so a stale failure is dropped without a warning.
    if (singerId != m_singerId)
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "mission of singer=%d dropped, singer now=%d", singerId, m_singerId);
        return;
    }
    if (!req.bSuccess)
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "mission is not downloaded.");
        return;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "singer mission retrieved");
    std::istringstream stream(req.strContent);
    int currentIndex = -1;
    if (__ParseMissionConfig(stream, currentIndex))
        __SelectMission(currentIndex);
    else
        LOG_WRITE(LOG_LEVEL_WARNING, "mission has error information");
}

bool CRankingSvcManager::__ParseMissionConfig(std::istream& stream, int& currentIndex)
{
    const CheckedJson json = ReadCheckedJson(stream);
    if (DataNS::BreaksBounds(json.verdict))
    {
        // Too large or too deep to read: the set held stays.
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing singer mission config");
        return false;
    }
    // The missions are cleared before parsing, so a text within bounds that then throws leaves no
    // missions. m_current still keeps the mission last selected.
    m_missions.clear();
    try
    {
        boost::property_tree::ptree root;
        ReadJsonTree(json, root);
        for (const auto& element : root.get_child("missions"))
        {
            const auto& node = element.second;
            MissionItem item;
            item.item_id = JsonMemberOr<int64_t>(node, "item_id", 0);
            item.index = JsonMemberOr<int>(node, "index", 0);
            item.current = JsonMemberOr<int64_t>(node, "current", 0);
            item.target = JsonMemberOr<int>(node, "target", 0);
            item.title = JsonMemberOr<std::string>(node, "title", std::string());
            // Missions are keyed by index. emplace keeps the first mission of a repeated index,
            // and missions without an index fall under 0, which __SelectMission never selects.
            m_missions.emplace(item.index, std::move(item));
        }
        m_total = JsonMemberOr<int>(root, "total", 0);
        // A reply without "current" gives -1, and the parse then returns false even though the
        // tables and fields were filled.
        currentIndex = JsonMemberOr<int>(root, "current", -1);
        m_name = JsonMemberOr<std::string>(root, "name", std::string());
        const auto link = root.get_child_optional("link");
        // A present link is used as given, even when empty. Only a missing link falls back to the
        // live page address.
        m_link = link ? link->get_value<std::string>() : AppEndpoints().Get(Endpoint::LivePage);
    }
    catch (const std::exception&)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing singer mission config");
        return false;
    }
    return currentIndex != -1;
}

void CRankingSvcManager::__SelectMission(int index)
{
    if (index <= 0)
    {
        Raise(NotifyNS::SingerMission_Hide);
        return;
    }
    auto found = m_missions.find(index);
    // An index with no mission in the set leaves the panel hidden, as ChangeSinger left it.
    if (found == m_missions.end())
        return;
    m_current = found->second;
    // Completed is raised only on the last mission with its goal reached. With total 5, index 5,
    // current 10 and target 10 it is Completed; index 4 with the same numbers shows progress.
    const bool completed = index == m_total && m_current.current >= m_current.target;
    Raise(completed ? NotifyNS::SingerMission_Completed : NotifyNS::SingerMission_ShowProgress);
}

void CRankingSvcManager::UpdatePushedMission(int singerId, const P::Common::Mission& mission)
{
    if (singerId != m_singerId || !mission.has_daily_missions())
        return;
    const auto& daily = mission.daily_missions();
    if (daily.has_current())
    {
        CopyPresent(daily.current(), m_current);
        Raise(NotifyNS::SingerMission_ShowProgress);
    }
    // The next mission replaces the current one only once the current goal is met, so a push
    // carrying both missions can raise ShowProgress twice.
    if (m_current.current >= m_current.target && daily.has_next())
    {
        CopyPresent(daily.next(), m_current);
        Raise(NotifyNS::SingerMission_ShowProgress);
    }
    // This is checked after both copies, so reaching the last mission's goal raises Completed
    // after ShowProgress.
    if (m_current.current >= m_current.target && m_current.index == m_total)
        Raise(NotifyNS::SingerMission_Completed);
}

std::wstring CRankingSvcManager::GetMissionTitle() const
{
    // For example, title "Gift", index 2 and total 5 give "Gift(2/5)".
    return ORLUTIL::StringHelper::UTF8toW(m_current.title + "(" + std::to_string(m_current.index) + "/" +
                                          std::to_string(m_total) + ")");
}

std::wstring CRankingSvcManager::GetMissionName() const
{
    return ORLUTIL::StringHelper::UTF8toW(m_name);
}

std::wstring CRankingSvcManager::GetMissionLink() const
{
    return ORLUTIL::StringHelper::UTF8toW(m_link);
}
}  // namespace ManagerNS
