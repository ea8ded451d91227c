/*
 * Fetches the home-page banner list from the content host, parses it into vecBanners and raises
 * the banner-update notice. Init builds a download task for the content base plus the banner path.
 * If the downloader answers at once, Init calls __OnDownloadComplete itself; otherwise the task
 * callback calls it later. The parse replaces vecBanners only when the reply text passes the size
 * and depth bounds.
 */
#include "src/logic/res/AdvBannerManager.h"

#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/res/JsonRead.h"
#include "src/logic/res/ResManager.h"

namespace ManagerNS
{
namespace
{
const char kBannerPath[] = "/pimsel/lobby_slides/region_mobile/TH_mobile_banner.json";

// A click hands the link to the desktop, which would also open files and
// registered custom schemes: only web addresses are kept.
std::string WebLinkOnly(const std::string& link)
{
    std::string lower;
    for (size_t i = 0; i < link.size() && i < 8; ++i)
        lower += static_cast<char>(link[i] >= 'A' && link[i] <= 'Z' ? link[i] - 'A' + 'a' : link[i]);
    if (lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0)
        return link;
    return std::string();
}
}  // namespace

void CAdvBannerManager::Init()
{
    const std::string content = AppEndpoints().Get(Endpoint::Content);
    // With no content host configured, no request is made, vecBanners stays empty and no notice is
    // raised.
    if (content.empty())
        return;
    ORLUTIL::CDownloadTask task;
    task.bSaveToFile = false;
    task.bSuccess = true;
    task.strUrl = ORLUTIL::StringHelper::UTF8toW(content + kBannerPath);
    task.fnCallback = [this](ORLUTIL::CDownloadTask done) { __OnDownloadComplete(std::move(done)); };
    // A true return means the content is ready without waiting, so the completion runs here;
    // otherwise the callback set above delivers it later.
    if (CResManager::Instance()->GetDownloader().CheckAndDownload(task))
    {
        task.bSuccess = true;
        __OnDownloadComplete(task);
    }
}

void CAdvBannerManager::__OnDownloadComplete(ORLUTIL::CDownloadTask task)
{
    if (!task.bSuccess)
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "adv banner config not downloaded.");
        return;
    }
    std::istringstream stream(task.strContent);
    __ParseAdvConfig(stream);
}

bool CAdvBannerManager::__ParseAdvConfig(std::istream& stream)
{
    const CheckedJson json = ReadCheckedJson(stream);
    if (DataNS::BreaksBounds(json.verdict))
    {
        // Too large or too deep to read: the banners held stay.
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing adv banner config");
        return false;
    }
    // The list is cleared after the bound check but before parsing. A document that throws inside
    // the try leaves only the banners read before the failure, and raises no notice.
    vecBanners.clear();
    try
    {
        boost::property_tree::ptree root;
        ReadJsonTree(json, root);
        for (const auto& element : root.get_child("banners"))
        {
            AdvBannerInfo banner;
            // A missing link or img becomes empty. A link that is not http or https is emptied
            // too, but the banner is still kept.
            banner.link = WebLinkOnly(element.second.get<std::string>("link", std::string()));
            banner.img = element.second.get<std::string>("img", std::string());
            vecBanners.push_back(std::move(banner));
        }
    }
    catch (const std::exception&)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing adv banner config");
        return false;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "parse adv banner config, size=%d", static_cast<int>(vecBanners.size()));
    N::UpdateAdvBannerNotifyManager().Notify();
    return true;
}
}  // namespace ManagerNS
