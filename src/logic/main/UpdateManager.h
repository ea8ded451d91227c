#pragma once
// Reads the update announcement from the content server at start-up and, when
// this installation should take the announced version, asks the updater for it
// and polls until it is ready; then raises NewUpdateAvailable with the version.
// The main window asks the user and, on consent, calls StartUpdate. GUI thread
// only (the poll timer runs on the "ui" queue).
#include <istream>
#include <memory>
#include <string>

#include "platform/updater/Updater.h"
#include "src/app/helper/DownloadReq.h"
#include "src/app/network/SingletonSupport.h"
#include "src/logic/network/DelayedCallTimer.h"

namespace ManagerNS
{
class CUpdateManager : public CSingletonSupportT<CUpdateManager>
{
    friend class CSingletonSupportT<CUpdateManager>;

public:
    static constexpr int kAppId = 10017;
    static constexpr int kPollIntervalMs = 15000;

    // Start-up: fetches the announcement.
    void Init();
    // The user accepted: hands the downloaded version to the updater.
    void StartUpdate();
    int GetTargetVersion() const { return m_targetVersion; }

    // Replaces the updater (tests use a double) and the poll interval.
    void SetUpdater(std::unique_ptr<PlatformNS::IUpdater> updater) { m_updater = std::move(updater); }
    void SetPollInterval(int ms) { m_timer.SetInterval(ms); }

    void __DownloadUpdateConfig();
    void __OnDownloadComplete(CDownloadReq req);
    bool __ParseUpdateConfig(std::istream& stream);
    void __ProcessUpdate();
    bool __CheckAppUpdateFinish(int target);

private:
    CUpdateManager();
    ~CUpdateManager() = default;

    std::wstring __BaseUrl() const;

    int m_appId = 0;
    int m_targetVersion = 0;
    int m_updateScope = 0;
    std::unique_ptr<PlatformNS::IUpdater> m_updater;
    NetNS::CDelayedCallTimer m_timer;
};
}  // namespace ManagerNS
