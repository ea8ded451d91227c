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

// What is remembered (and later compared) is the interface pointer the
// caller is given; a release casts it back to the object made.
template <class Made, class Handed>
Handed* Hand(Made* made, bool uploaders)
{
    if (made == nullptr)
    {
        return nullptr;
    }
    Handed* handed = made;
    Remember(uploaders, handed);
    return handed;
}

template <class Made, class Handed>
void Take(Handed* handed, bool uploaders)
{
    if (Forget(uploaders, handed))
    {
        static_cast<Made*>(handed)->Release();
    }
}
}  // namespace

IUploader* CreateUploader(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                          ICallback* callback, int connections)
{
    return Hand<Uploader, IUploader>(Uploader::Create(user, baseUrl, recordDir, callback, connections), true);
}

void ReleaseUploader(IUploader* uploader)
{
    Take<Uploader>(uploader, true);
}

IDownloader* CreateDownloader(const UserInfo& user, const char* baseUrl, const wchar_t* recordDir,
                              ICallback* callback, int connections)
{
    return Hand<Downloader, IDownloader>(Downloader::Create(user, baseUrl, recordDir, callback, connections),
                                         false);
}

void ReleaseDownloader(IDownloader* downloader)
{
    Take<Downloader>(downloader, false);
}
}  // namespace Dunmere
