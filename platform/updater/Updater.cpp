/*
 * The only updater here: it reports the compiled-in build version as installed and 0 as
 * downloaded, returns false from Start and IsUpdaterRunning, and does nothing on StartUpdate.
 */
#include "platform/updater/Updater.h"

namespace PlatformNS
{
namespace
{
class CPackageManagedUpdater final : public IUpdater
{
public:
    void GetVersion(int* version, int) override { *version = BuildVersion(); }
    void GetDownloadedVersion(int* version) override { *version = 0; }
    // False tells the checker no download is running, so it never waits on one.
    bool Start(int, int, const std::wstring&) override { return false; }
    bool IsUpdaterRunning() override { return false; }
    void StartUpdate(int, int, const std::wstring&) override {}
};
}  // namespace

int BuildVersion()
{
    return CORVANE_BUILD_VERSION;
}

std::unique_ptr<IUpdater> CreateUpdater()
{
    return std::make_unique<CPackageManagedUpdater>();
}
}  // namespace PlatformNS
