#pragma once
// Pictures the windows show from the network, named by a resource type and an
// identifier: the pair gives a download address and a cache file. A picture
// already in the cache answers at once; otherwise it is fetched and the caller
// is called back on the GUI thread with the cache file's path.
//
// Types: 1 user avatar "o|<url>", "b|<file id>" or "n|<url>" (mapped to 15, 14
// and 13); 3 sub-channel cover by picture id; 4 channel cover by address; 5 gift
// picture by gift id; 6 other picture by address; 7 to 12 an address without a
// cache file (never loadable); 16 other picture by name; 17 chat-bubble badge by
// name; 18 banner image by address.
//
// LoadResource fetches through the utility library's downloader and first drops
// a cache file that has grown too old; RequestResource fetches through the
// download manager and never expires anything. Both share the cache. Hosts come
// from the service endpoints table (content, avatar and file store).
#include <functional>
#include <string>

#include "brannic/download/DownloadTask.h"
#include "brannic/download/Downloader.h"
#include "src/app/helper/DownloadReq.h"
#include "src/app/network/SingletonSupport.h"

namespace ManagerNS
{
class CResManager : public CSingletonSupportT<CResManager>
{
    friend class CSingletonSupportT<CResManager>;

public:
    // GUI thread. True: the picture is in the cache now and the callback has
    // already run with success. False: queued (the callback runs later on the
    // GUI thread with success or failure), or refused at once (no callback): a
    // type without address or cache file, or an avatar without a known prefix.
    // Blocking: the fetch runs on the calling thread; on failure no callback.
    bool LoadResource(int resourceType, std::string id, std::function<void(ORLUTIL::CDownloadTask)> callback,
                      bool blocking);
    bool RequestResource(int resourceType, std::string id, std::function<void(CDownloadReq)> callback,
                         bool blocking);

    // The download address of a (mapped) type, the identifier percent-encoded
    // in a content host's path; empty when a host is not configured or the
    // identifier is empty or holds a "." or ".." segment.
    static std::wstring GetResourceUrl(int resourceType, std::string id);

    // The downloader that the banner list shares.
    ORLUTIL::CDownloader& GetDownloader() { return m_downloader; }

    // Seconds after which a cache file fetched by LoadResource is dropped.
    static const unsigned kAvatarLimit = 21600;
    static const unsigned kOtherLimit = 259200;

private:
    CResManager();
    ~CResManager() = default;

    // Type 1: the prefix gives the type and leaves the identifier. False for
    // any other type or prefix.
    static bool __ResolveIconType(int& resourceType, std::string& id);
    // Removes the file when its last write is more than the type's limit ago;
    // true when the file is there and fresh (then it needs no download).
    static bool __CheckExpired(int resourceType, const std::wstring& path);
    // Steps shared by both entry points: the address and the cache file, or false.
    bool __Resolve(int resourceType, std::string id, std::wstring& url, std::wstring& path, int& mappedType);

    ORLUTIL::CDownloader m_downloader;
};
}  // namespace ManagerNS
