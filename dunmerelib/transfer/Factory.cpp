#include "dunmerelib/Factory.h"

#include <mutex>
#include <set>

#include "dunmerelib/transfer/Downloader.h"
#include "dunmerelib/transfer/Uploader.h"

namespace Dunmere
{
namespace
{
// The objects this library made and has not released: a release of any
// other pointer (or a second release) is ignored.
std::mutex g_liveLock;
std::set<const void*>& Live(bool uploaders)
{
    static std::set<const void*> liveUploaders;
    static std::set<const void*> liveDownloaders;
    return uploaders ? liveUploaders : liveDownloaders;
}

bool Forget(bool uploaders, const void* object)
{
    std::lock_guard<std::mutex> guard(g_liveLock);
    return object != nullptr && Live(uploaders).erase(object) != 0;
}

void Remember(bool uploaders, const void* object)
{
    std::lock_guard<std::mutex> guard(g_liveLock);
    Live(uploaders).insert(object);
}
}  // namespace

IUploader* CreateUploader(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                          ICallback* callback, int connections)
{
    Uploader* uploader = Uploader::Create(user, baseUrl, recordDir, callback, connections);
    if (uploader == nullptr)
    {
        return nullptr;
    }
    IUploader* handed = uploader;
    Remember(true, handed);
    return handed;
}

void ReleaseUploader(IUploader* uploader)
{
    if (Forget(true, uploader))
    {
        static_cast<Uploader*>(uploader)->Release();
    }
}

IDownloader* CreateDownloader(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                              ICallback* callback, int connections)
{
    Downloader* downloader = Downloader::Create(user, baseUrl, recordDir, callback, connections);
    if (downloader == nullptr)
    {
        return nullptr;
    }
    IDownloader* handed = downloader;
    Remember(false, handed);
    return handed;
}

void ReleaseDownloader(IDownloader* downloader)
{
    if (Forget(false, downloader))
    {
        static_cast<Downloader*>(downloader)->Release();
    }
}
}  // namespace Dunmere
