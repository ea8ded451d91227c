#include "src/app/helper/DownloadManager.h"

#include <utility>
#include <vector>

#include "brannic/download/LocalFile.h"
#include "brannic/download/UrlForLog.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/network/AppTaskManager.h"

namespace ManagerNS
{
namespace
{
// Kept by the client; requests do not send it.
const char kUserAgent[] = "User-Agent: Kestova PC/";

// What one fetch gave.
struct FetchOutcome
{
    int result = 0;           // the HTTP status, or the transfer's error code
    size_t bodySize = 0;      // bytes of a 200 reply's body
    bool stored = false;      // the body is in place (file renamed, or strContent set)
};

// One GET with `client`; a non-empty 200 body is stored as the request asks. The
// file goes through a pending file, which leaves nothing behind on failure.
FetchOutcome FetchAndStore(ORLUTIL::HttpClient& client, CDownloadReq& req, const std::string& url)
{
    FetchOutcome outcome;
    if (url.empty())
        return outcome;
    client.setUserAgent(kUserAgent);
    std::string body;
    outcome.result = client.get(url, body);
    if (outcome.result != 200)
        return outcome;
    outcome.bodySize = body.size();
    if (body.empty())
        return outcome;
    if (req.bSaveToFile)
    {
        // The pending file is closed before Commit returns, so a reader on the
        // GUI thread sees the whole file or none.
        ORLUTIL::DownloadFile::CPendingFile file(req.strLocalPath);
        outcome.stored = file.Write(body.data(), body.size()) && file.Commit();
    }
    else
    {
        req.strContent = std::move(body);
        outcome.stored = true;
    }
    return outcome;
}
}  // namespace

CDownloadManager::CDownloadManager() : m_queuedClient(std::make_shared<ORLUTIL::HttpClient>())
{
    // The task manager is built first, so it is destroyed after this object.
    AppTaskManager();
    // The service's own CA (the lab's in lab-test mode) beside the system's.
    const CEndpointSet& endpoints = AppEndpoints();
    if (endpoints.IsConfigured(Endpoint::CaFile))
    {
        m_queuedClient->setCaFile(endpoints.Get(Endpoint::CaFile));
        m_blockingClient.setCaFile(endpoints.Get(Endpoint::CaFile));
    }
    // A blocking request holds the GUI thread: 5 s to connect, 10 s in all.
    m_blockingClient.setRequestTimeout(10);
}

CDownloadManager::~CDownloadManager() = default;

bool CDownloadManager::Download(CDownloadReq req)
{
    AppTaskManager().AssertUI();
    if (ORLUTIL::DownloadFile::Exists(req.strLocalPath))
        return true;
    // Before Init or after Stop nothing would run the transfer or its completion:
    // keep no entry that would hold later requests of the URL for ever.
    if (!ORLUTIL::CTaskManager::bIsInit)
        return false;
    if (m_inProgress.find(req) == m_inProgress.end())
    {
        m_inProgress.insert(req);
        std::shared_ptr<ORLUTIL::HttpClient> client = m_queuedClient;
        AppTaskManager().DownloadCall([client, req]() { __DownloadWorker(client, req); });
    }
    m_waiters.emplace(req.strUrl, req);
    return false;
}

bool CDownloadManager::__DownloadWorker(const std::shared_ptr<ORLUTIL::HttpClient>& client, CDownloadReq req)
{
    const std::string url = ORLUTIL::StringHelper::WtoUTF8(req.strUrl);
    const bool success = FetchAndStore(*client, req, url).stored;
    AppTaskManager().UICall([req, success]() { Instance()->__OnDownloadComplete(req, success); });
    return success;
}

void CDownloadManager::__OnDownloadComplete(CDownloadReq req, bool success)
{
    AppTaskManager().AssertUI();
    m_inProgress.erase(req);
    std::vector<std::function<void(CDownloadReq)>> callbacks;
    const auto range = m_waiters.equal_range(req.strUrl);
    for (auto it = range.first; it != range.second; ++it) callbacks.push_back(std::move(it->second.fnCallback));
    m_waiters.erase(range.first, range.second);
    // The containers are settled before any callback runs: a callback may ask
    // for the same URL again, which then starts a new transfer.
    req.bSuccess = success;
    for (const auto& callback : callbacks)
    {
        if (!callback)
            continue;
        req.fnCallback = callback;
        callback(req);
    }
}

bool CDownloadManager::BlockingCheckAndDownload(CDownloadReq& req)
{
    AppTaskManager().AssertUI();
    if (ORLUTIL::DownloadFile::Exists(req.strLocalPath))
        return true;
    const std::string url = ORLUTIL::StringHelper::WtoUTF8(req.strUrl);
    // Queries carry the session key: log lines show the URL without them.
    const std::string shown = ORLUTIL::UrlForLog(url);
    LOG_WRITE(LOG_LEVEL_DEBUG, "blocking http req:%s", shown.c_str());
    const FetchOutcome outcome = FetchAndStore(m_blockingClient, req, url);
    if (outcome.stored)
        return true;
    if (outcome.result == 200)
        LOG_WRITE(LOG_LEVEL_INFO, "blocking http unable to get content=%d", static_cast<int>(outcome.bodySize));
    else
        LOG_WRITE(LOG_LEVEL_ERROR, "blocking http  unable to req url=%s", shown.c_str());
    return false;
}
}  // namespace ManagerNS
