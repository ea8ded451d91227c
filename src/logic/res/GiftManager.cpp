/*
 * Downloads the two gift lists from the web API, fills the own and full lookup tables and keeps
 * the own list's version on disk. Init queues both requests, and each completion carries its list
 * number so __OnDownloadComplete can pick the parser. Both parsers read gifts through ForEachGift,
 * which skips the flower. The own-list parser also fills the ordered m_giftList. When the
 * announced version is newer than the stored one, it rewrites the version file and removes the
 * cached gift pictures before raising the gift-list notice.
 */
#include "src/logic/res/GiftManager.h"

#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "brannic/download/LocalFile.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/DownloadManager.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/res/JsonRead.h"

namespace ManagerNS
{
namespace
{
const char kOwnListPath[] = "/pub/giftlist?region=TH&version=0";
const char kFullListPath[] = "/pub/fullgiftlist?region=TH&version=0";

// Each gift of a list; a member missing from an object keeps the value it had
// in the object before (0 and empty for the first). Calls `take` for every gift
// but the flower. Throws on a document that is no gift list.
void ForEachGift(const boost::property_tree::ptree& root, const std::function<void(const GiftInfo&)>& take)
{
    // The gift is declared outside the loop, so each element starts from the previous gift's
    // values. An object without silver_cost inherits the cost of the one before it, and a missing
    // gift_name keeps the previous name.
    GiftInfo gift;
    for (const auto& element : root.get_child("gifts"))
    {
        const auto& node = element.second;
        gift.gift_id = JsonMemberOr<int>(node, "gift_id", gift.gift_id);
        gift.silver_cost = JsonMemberOr<int>(node, "silver_cost", gift.silver_cost);
        gift.user_gold_gain = JsonMemberOr<int>(node, "user_gold_gain", gift.user_gold_gain);
        gift.exp_gain = JsonMemberOr<int>(node, "exp_gain", gift.exp_gain);
        const auto name = node.get_child_optional("gift_name");
        if (name)
            gift.gift_name = ORLUTIL::StringHelper::UTF8toW(name->data());
        // The flower is filtered after its fields are read, so a flower entry still passes its
        // values on to the next gift.
        if (!CGiftManager::IsFlower(gift.gift_id))
            take(gift);
    }
}

void QueueList(const std::string& base, const char* path, int list)
{
    if (base.empty())
        return;
    CDownloadReq req;
    req.bSaveToFile = false;
    req.strUrl = ORLUTIL::StringHelper::UTF8toW(base + path);
    // The lambda captures only the list number and reaches the manager through Instance, not
    // through a captured pointer.
    req.SetCallback([list](CDownloadReq done)
                    { CGiftManager::Instance()->__OnDownloadComplete(std::move(done), list); });
    CDownloadManager::Instance()->Download(req);
}
}  // namespace

void CGiftManager::Init()
{
    const std::string base = AppEndpoints().Get(Endpoint::WebApi);
    QueueList(base, kOwnListPath, OwnList);
    QueueList(base, kFullListPath, FullList);
}

// The own table is searched first, so a gift id present in both lists answers with the own list's
// values.
bool CGiftManager::GetGiftInfo(int giftId, const GiftInfo** out) const
{
    auto own = m_ownGifts.find(giftId);
    if (own != m_ownGifts.end())
    {
        *out = &own->second;
        return true;
    }
    auto full = m_fullGifts.find(giftId);
    if (full != m_fullGifts.end())
    {
        *out = &full->second;
        return true;
    }
    *out = nullptr;
    return false;
}

int CGiftManager::GetGoldGain(int giftId) const
{
    const GiftInfo* gift = nullptr;
    return GetGiftInfo(giftId, &gift) ? gift->user_gold_gain : 0;
}

void CGiftManager::__OnDownloadComplete(CDownloadReq req, int list)
{
    if (!req.bSuccess)
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "gift list %d config not downloaded.", list);
        return;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "req:%ls, data:%s", req.strUrl.c_str(), req.strContent.c_str());
    std::istringstream stream(req.strContent);
    if (list == OwnList)
        __ParseGiftConfig(stream);
    else if (list == FullList)
        __ParseFullGiftConfig(stream);
}

bool CGiftManager::__ParseGiftConfig(std::istream& stream)
{
    const CheckedJson json = ReadCheckedJson(stream);
    if (DataNS::BreaksBounds(json.verdict))
    {
        // Too large or too deep to read: the lists held stay. The text is not logged.
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing my gift config");
        return false;
    }
    // Only m_giftList is cleared here. m_ownGifts keeps its earlier entries, and emplace does not
    // replace an id already present, so the first entry seen for an id stays.
    m_giftList.clear();
    const std::string& text = json.text;
    int announced = 0;
    try
    {
        boost::property_tree::ptree root;
        ReadJsonTree(json, root);
        ForEachGift(root,
                    [this](const GiftInfo& gift)
                    {
                        m_ownGifts.emplace(gift.gift_id, gift);
                        m_giftList.push_back(gift);
                    });
        LOG_WRITE(LOG_LEVEL_INFO, "parse my gift config, size=%d", static_cast<int>(m_ownGifts.size()));
        // get<std::string> throws when "version" is absent, so the parse then reports failure
        // after the tables were already filled. atoi turns non-numeric text into 0.
        announced = std::atoi(root.get<std::string>("version").c_str());
    }
    catch (const std::exception&)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing my gift config");
        LOG_WRITE(LOG_LEVEL_ERROR, "error data:%s", text.c_str());
        return false;
    }
    // Only a strictly larger announced version acts. With stored 3, an announced 4 rewrites the
    // file and clears the pictures, while an announced 3 or 0 changes nothing.
    if (__ReadStoredVersion() < announced)
        __ApplyNewVersion(announced);
    // Recreates the gift folder, which __ApplyNewVersion may just have removed.
    PathNS::CPathManager::EnsureExistAndAccess(PathNS::CPathManager::GetGiftFolder());
    N::UpdateGiftListNotifyManager().Notify();
    return true;
}

bool CGiftManager::__ParseFullGiftConfig(std::istream& stream)
{
    const CheckedJson json = ReadCheckedJson(stream);
    if (DataNS::BreaksBounds(json.verdict))
    {
        // Too large or too deep to read: the table held stays. The text is not logged.
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing full gift config");
        return false;
    }
    // The table is cleared before parsing, so a parse that throws leaves it empty or partly
    // filled. This parser raises no notice in either case.
    m_fullGifts.clear();
    const std::string& text = json.text;
    try
    {
        boost::property_tree::ptree root;
        ReadJsonTree(json, root);
        ForEachGift(root, [this](const GiftInfo& gift) { m_fullGifts.emplace(gift.gift_id, gift); });
    }
    catch (const std::exception&)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing full gift config");
        LOG_WRITE(LOG_LEVEL_ERROR, "error data:%s", text.c_str());
        return false;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "parse full gift config, size=%d", static_cast<int>(m_fullGifts.size()));
    return true;
}

int CGiftManager::__ReadStoredVersion()
{
    std::ifstream file(ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetGiftVersionFile()));
    std::string text;
    // A missing file or an empty first line gives 0, so any positive announced version then counts
    // as newer.
    if (!file || !std::getline(file, text))
        return 0;
    return std::atoi(text.c_str());
}

void CGiftManager::__ApplyNewVersion(int version)
{
    const std::wstring& versionFile = PathNS::CPathManager::GetGiftVersionFile();
    const std::string number = std::to_string(version);
    // If this write fails, the pictures are still removed, and the next read of the file returns
    // the old version again.
    if (!ORLUTIL::DownloadFile::WriteAtomically(versionFile, number.data(), number.size()))
        LOG_WRITE(LOG_LEVEL_ERROR, "unable to write gift version=%d to file=%ls", version, versionFile.c_str());

    // The pictures are dropped only from inside the program's own cache folder.
    namespace fs = std::filesystem;
    const fs::path cache = fs::path(ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetCacheFolder()));
    const fs::path gifts = fs::path(ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetGiftFolder()));
    // The comparison works on the path text only. For cache /c and gifts /c/g it gives "g"; gifts
    // /c/../x normalizes to /x and gives "../x".
    const fs::path relative = gifts.lexically_normal().lexically_relative(cache.lexically_normal());
    // The gift folder must lie strictly below an absolute cache path. The removal is refused for
    // an empty result (unrelated roots), a first part of "..", or a result starting with ".", such
    // as "." when both folders are the same.
    const bool inside = cache.is_absolute() && !relative.empty() && *relative.begin() != ".." &&
                        relative.native().compare(0, 1, ".") != 0;
    if (!inside)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "gift folder=%ls is not inside the cache, not removed",
                  PathNS::CPathManager::GetGiftFolder().c_str());
        return;
    }
    std::error_code error;
    // The error_code overload reports failure instead of throwing, so a partly removed folder only
    // logs a warning.
    fs::remove_all(gifts, error);
    if (error)
        LOG_WRITE(LOG_LEVEL_WARNING, "unable to remove gift folder=%ls", PathNS::CPathManager::GetGiftFolder().c_str());
}
}  // namespace ManagerNS
