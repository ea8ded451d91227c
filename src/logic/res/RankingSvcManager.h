#pragma once
// The daily missions of the broadcaster ("singer") now being shown. The ranking
// service answers the whole set for a singer; while the singer is live the
// channel server pushes the current and the next mission. The mission panel
// learns of changes through SingerMission (0 show, 1 the set is complete, 2 hide)
// and reads the current mission through the getters. GUI thread only.
#include <cstdint>
#include <istream>
#include <map>
#include <string>

#include "src/app/helper/DownloadReq.h"
#include "src/app/network/SingletonSupport.h"

namespace P
{
namespace Common
{
class Mission;
}
}  // namespace P

struct MissionItem
{
    int index = 0;
    int64_t item_id = 0;
    int64_t current = 0;
    int64_t target = 0;
    std::string title;
};

namespace ManagerNS
{
class CRankingSvcManager : public CSingletonSupportT<CRankingSvcManager>
{
    friend class CSingletonSupportT<CRankingSvcManager>;

public:
    // Hides the panel; for a singer id other than 0 reads that singer's set.
    // 0 forgets the singer: later replies and pushes are dropped.
    void ChangeSinger(int singerId);
    // A pushed update; ignored unless it is for the singer held.
    void UpdatePushedMission(int singerId, const P::Common::Mission& mission);

    int GetMissionIndex() const { return m_current.index; }
    int64_t GetMissionItemId() const { return m_current.item_id; }
    int64_t GetMissionCurrent() const { return m_current.current; }
    int64_t GetMissionTarget() const { return m_current.target; }
    int GetMissionTotal() const { return m_total; }
    // The title followed by "(index/total)".
    std::wstring GetMissionTitle() const;
    std::wstring GetMissionName() const;
    std::wstring GetMissionLink() const;
    int GetSingerId() const { return m_singerId; }

    // GUI thread; the reply of a read for `singerId`.
    void __OnDownloadComplete(CDownloadReq req, int singerId);
    bool __ParseMissionConfig(std::istream& stream, int& currentIndex);
    void __SelectMission(int index);

private:
    CRankingSvcManager() = default;
    ~CRankingSvcManager() = default;

    void __HttpReadSingerMission(int singerId);

    std::map<int, MissionItem> m_missions;
    MissionItem m_current;
    int m_total = 0;
    std::string m_name;
    std::string m_link;
    int m_singerId = -1;
};
}  // namespace ManagerNS
