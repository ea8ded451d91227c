/*
 * Fetches the update announcement into memory and reads target_version and update_scope from it,
 * then drives the updater. __ProcessUpdate decides whether to update, starts the download and
 * rechecks on the timer until the updater is idle with the target downloaded. It then posts the
 * notification to the UI queue. StartUpdate later hands the downloaded version to the updater. The
 * announced values and the timer are shared between these calls.
 */
#include "src/logic/main/UpdateManager.h"

#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/DownloadManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/res/JsonRead.h"

namespace ManagerNS
{
namespace
{
const char kUpdateFolder[] = "/pimsel/kestova_pc/update/";
const char kAnnouncement[] = "updateinfo.txt";

// An absent or non-integer value reads as 0.
int IntOrZero(const boost::property_tree::ptree& root, const char* key)
{
    const auto child = root.get_child_optional(key);
    // A key holding an object or array has children and reads 0. A string that is not an int, such
    // as "12a", also reads 0.
    if (!child || !child->empty())
        return 0;
    return child->get_value_optional<int>().value_or(0);
}
}  // namespace

CUpdateManager::CUpdateManager() : m_updater(PlatformNS::CreateUpdater())
{
    // The constructor only configures the timer; it is started only after a download has begun.
    m_timer.SetInterval(kPollIntervalMs);
    m_timer.SetCallback([this] { __ProcessUpdate(); });
}

std::wstring CUpdateManager::__BaseUrl() const
{
    return ORLUTIL::StringHelper::UTF8toW(AppEndpoints().Get(Endpoint::Content) + kUpdateFolder);
}

void CUpdateManager::Init()
{
    // The values are reset before the download, so until it completes __ProcessUpdate sees scope
    // 0.
    m_appId = kAppId;
    m_targetVersion = 0;
    m_updateScope = 0;
    __DownloadUpdateConfig();
}

void CUpdateManager::__DownloadUpdateConfig()
{
    const std::string content = AppEndpoints().Get(Endpoint::Content);
    // With no content server configured, no announcement is fetched and no update check ever runs.
    if (content.empty())
        return;
    CDownloadReq req;
    req.bSaveToFile = false;
    req.strUrl = ORLUTIL::StringHelper::UTF8toW(content + kUpdateFolder + kAnnouncement);
    LOG_WRITE(LOG_LEVEL_DEBUG, "downloading update config=%ls", req.strUrl.c_str());
    req.SetCallback([this](CDownloadReq done) { __OnDownloadComplete(std::move(done)); });
    CDownloadManager::Instance()->Download(std::move(req));
}

void CUpdateManager::__OnDownloadComplete(CDownloadReq req)
{
    if (!req.bSuccess)
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "update config is not downloaded.");
        return;
    }
    std::istringstream stream(req.strContent);
    // A failed parse keeps the zeros set by Init, so no update is attempted.
    if (__ParseUpdateConfig(stream))
        __ProcessUpdate();
}

bool CUpdateManager::__ParseUpdateConfig(std::istream& stream)
{
    try
    {
        // Checked before the tree is built: its parser recurses once per level.
        boost::property_tree::ptree root;
        ReadJsonTree(ReadCheckedJson(stream), root);
        m_targetVersion = IntOrZero(root, "target_version");
        m_updateScope = IntOrZero(root, "update_scope");
    }
    catch (const std::exception&)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "error on parsing update config");
        return false;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "parse update config, target=%d,update scope=%d", m_targetVersion, m_updateScope);
    return true;
}

void CUpdateManager::__ProcessUpdate()
{
    const bool localFlag = AppStartupSetting().IsUpdate();
    // A nonzero scope in the announcement or a nonzero "-update" value is enough to continue.
    if (m_updateScope == 0 && !localFlag)
    {
        LOG_WRITE(LOG_LEVEL_DEBUG, "online update flag=%d,local flag=%d", m_updateScope, localFlag ? 1 : 0);
        return;
    }
    // The timer is stopped before each check and restarted only after a successful Start, so
    // polling continues only while that path repeats.
    m_timer.Stop();
    int installed = 0;
    m_updater->GetVersion(&installed, kAppId);
    // A target of 0 (absent or malformed) or an installation already at the target ends here, with
    // the timer stopped.
    if (m_targetVersion <= 0 || installed >= m_targetVersion)
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "try to start downloading the update (without updating yet)");
    // A true result schedules another check after the poll interval; a false one goes on to see
    // whether the target is already downloaded.
    if (m_updater->Start(installed, m_targetVersion, __BaseUrl()))
    {
        m_timer.Start();
        return;
    }
    if (!__CheckAppUpdateFinish(m_targetVersion))
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "New version download finished, notify UI to update now");
    // The version is captured by value because the lambda runs later on the UI queue.
    const int target = m_targetVersion;
    AppTaskManager().UICall([target] { N::NewUpdateAvailableNotifyManager().Notify(target); });
}

bool CUpdateManager::__CheckAppUpdateFinish(int target)
{
    if (m_updater->IsUpdaterRunning())
        return false;
    int downloaded = 0;
    m_updater->GetDownloadedVersion(&downloaded);
    LOG_WRITE(LOG_LEVEL_DEBUG, "downloaded version=%d", downloaded);
    // Only the exact target counts: with a target of 13, a downloaded 12 or 14 is not finished.
    return downloaded == target;
}

void CUpdateManager::StartUpdate()
{
    int installed = 0;
    m_updater->GetVersion(&installed, kAppId);
    int downloaded = 0;
    m_updater->GetDownloadedVersion(&downloaded);
    // For example, installed 12 and downloaded 13 starts the update; a downloaded 0 or 12 does
    // nothing.
    if (downloaded > 0 && downloaded > installed)
        m_updater->StartUpdate(installed, downloaded, __BaseUrl());
}
}  // namespace ManagerNS
