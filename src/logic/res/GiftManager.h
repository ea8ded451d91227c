#pragma once
// The gift lists of the service: the broadcaster's own list (the gift panel's
// gifts, in the service's order) and the full list (every gift that may appear
// in a room), read once at start-up from the web API. Lookups by gift id try
// the own list first. The own list's version is kept in the cache folder: when
// the service announces a newer one, the cached gift pictures are dropped so
// they are fetched again.
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/app/helper/DownloadReq.h"
#include "src/app/network/SingletonSupport.h"

struct GiftInfo
{
    int gift_id = 0;
    int silver_cost = 0;
    int user_gold_gain = 0;
    int exp_gain = 0;
    int reserved = 0;  // not in the lists; always 0
    std::wstring gift_name;
};

namespace ManagerNS
{
class CGiftManager : public CSingletonSupportT<CGiftManager>
{
    friend class CSingletonSupportT<CGiftManager>;

public:
    enum List
    {
        OwnList = 0,
        FullList = 1,
    };

    // GUI thread, once the task queues run: queues both downloads.
    void Init();

    // The gift from the own table, else from the full table; false (and null)
    // when neither holds it.
    bool GetGiftInfo(int giftId, const GiftInfo** out) const;
    // Gold the broadcaster gains from one such gift; 0 for an unknown gift.
    int GetGoldGain(int giftId) const;
    // Gift 1, the flower, is never in the lists.
    static bool IsFlower(int giftId) { return giftId == 1; }
    // The own list in the service's order (GUI thread).
    const std::vector<GiftInfo>& GetGiftList() const { return m_giftList; }

    // GUI thread.
    void __OnDownloadComplete(CDownloadReq req, int list);
    bool __ParseGiftConfig(std::istream& stream);
    bool __ParseFullGiftConfig(std::istream& stream);

private:
    CGiftManager() = default;
    ~CGiftManager() = default;

    // The version last seen, 0 when the file is missing or holds no number.
    static int __ReadStoredVersion();
    // Replaces the version file and drops the cached gift pictures.
    static void __ApplyNewVersion(int version);

    std::unordered_map<int, GiftInfo> m_ownGifts;
    std::unordered_map<int, GiftInfo> m_fullGifts;
    std::vector<GiftInfo> m_giftList;
};
}  // namespace ManagerNS
