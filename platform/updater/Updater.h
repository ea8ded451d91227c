#pragma once
// The five operations through which the update checker talks to an updater.
// The program's own updater answers from the package manager's point of view:
// it reports the installed build's version and never downloads, installs or
// runs anything, since packages bring new versions on this system.
#include <memory>
#include <string>

namespace PlatformNS
{
class IUpdater
{
public:
    virtual ~IUpdater() = default;

    // Writes the installed version (the caller sets 0 first).
    virtual void GetVersion(int* version, int appId) = 0;
    // Writes the version downloaded and ready to install; 0: none.
    virtual void GetDownloadedVersion(int* version) = 0;
    // Starts or continues fetching the target; true: not finished, ask again
    // later; false: no download running.
    virtual bool Start(int installed, int target, const std::wstring& baseUrl) = 0;
    // True while the updater is busy.
    virtual bool IsUpdaterRunning() = 0;
    // Installs the downloaded version.
    virtual void StartUpdate(int installed, int downloaded, const std::wstring& baseUrl) = 0;
};

// The installed build's version (major * 10000 + minor * 100 + patch).
int BuildVersion();

// The updater of this system (see above).
std::unique_ptr<IUpdater> CreateUpdater();
}  // namespace PlatformNS
