#include "src/logic/res/ResManager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/app/helper/DownloadManager.h"
#include "src/app/path/PathManager.h"
#include "src/logic/channel/UrlEncode.h"
#include "src/logic/main/Endpoints.h"

namespace ManagerNS
{
namespace
{
std::wstring Host(Endpoint entry)
{
    return ORLUTIL::StringHelper::UTF8toW(AppEndpoints().Get(entry));
}

// An identifier as part of a path on a content host: percent-encoded, so that
// it cannot add a query, a fragment or (unless `segments` keeps its "/") a
// folder. Empty when a segment is "." or "..", which would climb the host's
// folders whatever the encoding.
std::string PathPart(const std::string& id, bool segments)
{
    std::string encoded;
    size_t start = 0;
    while (true)
    {
        const size_t slash = segments ? id.find('/', start) : std::string::npos;
        const std::string segment = id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "." || segment == "..")
            return std::string();
        encoded += UrlEncode(segment);
        if (slash == std::string::npos)
            return encoded;
        encoded += '/';
        start = slash + 1;
    }
}
}  // namespace

CResManager::CResManager()
{
    // Built first so that it outlives this object's queued completions.
    CDownloadManager::Instance();
    m_downloader.Init();
}

bool CResManager::__ResolveIconType(int& resourceType, std::string& id)
{
    if (resourceType != 1 || id.size() < 3)
        return false;
    const std::string prefix = id.substr(0, 2);
    int mapped = 0;
    if (prefix == "o|")
        mapped = 15;
    else if (prefix == "b|")
        mapped = 14;
    else if (prefix == "n|")
        mapped = 13;
    else
        return false;
    resourceType = mapped;
    id.erase(0, 2);
    return true;
}

std::wstring CResManager::GetResourceUrl(int resourceType, std::string id)
{
    struct Address
    {
        int type;
        Endpoint host;
        const wchar_t* prefix;
        const wchar_t* suffix;
        bool segments;  // the identifier names a picture in sub-folders
    };
    static const Address kAddresses[] = {
        {14, Endpoint::Data, L"/avatar/", L"", false},
        {3, Endpoint::Avatar, L"/avatar/subchannel/", L".jpg", true},
        {5, Endpoint::Content, L"/pimsel/kestova_pc/gift/p", L".png", true},
        {17, Endpoint::Content, L"/pimsel/kestova_pc/bubble/", L".png", false},
        {16, Endpoint::Content, L"/pimsel/kestova_pc/other/", L".png", false},
    };
    for (const Address& address : kAddresses)
    {
        if (address.type != resourceType)
            continue;
        // A host that is not configured gives no address at all (the endpoints
        // table has logged it), never a path on its own.
        const std::wstring host = Host(address.host);
        const std::string part = PathPart(id, address.segments);
        if (host.empty() || part.empty())
            return std::wstring();
        return host + address.prefix + ORLUTIL::StringHelper::UTF8toW(part) + address.suffix;
    }
    // Every other type is named by its address.
    return ORLUTIL::StringHelper::UTF8toW(id);
}

bool CResManager::__CheckExpired(int resourceType, const std::wstring& path)
{
    const std::string file = ORLUTIL::StringHelper::WtoUTF8(path);
    struct stat info;
    if (::stat(file.c_str(), &info) != 0)
        return false;
    const unsigned limit = resourceType == 1 ? kAvatarLimit : kOtherLimit;
    // Taken as an unsigned 32-bit difference: a time in the future is expired too.
    const uint32_t age = static_cast<uint32_t>(static_cast<int64_t>(std::time(nullptr)) -
                                               static_cast<int64_t>(info.st_mtime));
    if (age <= limit)
        return true;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        LOG_WRITE(LOG_LEVEL_WARNING, "unable to remove expired file=%ls", path.c_str());
    return false;
}

bool CResManager::__Resolve(int resourceType, std::string id, std::wstring& url, std::wstring& path, int& mappedType)
{
    if (resourceType == 1 && !__ResolveIconType(resourceType, id))
        return false;
    url = GetResourceUrl(resourceType, id);
    if (url.empty())
        return false;
    path = PathNS::CPathManager::GetResourcePath(resourceType, id);
    if (path.empty())
        return false;
    mappedType = resourceType;
    return true;
}

bool CResManager::LoadResource(int resourceType, std::string id, std::function<void(ORLUTIL::CDownloadTask)> callback,
                               bool blocking)
{
    ORLUTIL::CDownloadTask task;
    task.bSaveToFile = true;
    task.bSuccess = true;
    int mapped = 0;
    if (!__Resolve(resourceType, std::move(id), task.strUrl, task.strLocalPath, mapped))
        return false;
    // The mapped type is checked, so avatars fall under the longer limit.
    // A fresh file answers at once: the downloader would only look for it again.
    const bool fresh = __CheckExpired(mapped, task.strLocalPath);
    task.fnCallback = std::move(callback);
    const bool ready = fresh || (blocking ? m_downloader.BlockingCheckAndDownload(task)
                                          : m_downloader.CheckAndDownload(task));
    if (!ready)
        return false;
    task.bSuccess = true;
    if (task.fnCallback)
        task.fnCallback(task);
    return true;
}

bool CResManager::RequestResource(int resourceType, std::string id, std::function<void(CDownloadReq)> callback,
                                  bool blocking)
{
    CDownloadReq req;
    int mapped = 0;
    if (!__Resolve(resourceType, std::move(id), req.strUrl, req.strLocalPath, mapped))
        return false;
    req.SetCallback(std::move(callback));
    CDownloadManager& manager = *CDownloadManager::Instance();
    const bool ready = blocking ? manager.BlockingCheckAndDownload(req) : manager.Download(req);
    if (!ready)
        return false;
    req.Notify(true);
    return true;
}
}  // namespace ManagerNS
