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
    size_t bodySize = 0;      // bytes of a 200 reply's body taken so far
    bool stored = false;      // the body is in place (file renamed, or strContent set)
    bool writeFailed = false;  // the local file could not be created or written
    bool overLimit = false;   // a memory reply grew past its limit and was refused
};

// One GET with `client`; a non-empty 200 body is stored as the request asks. A
// file body streams into a pending file, which replaces the target only when the
// reply was complete and leaves nothing behind otherwise; a memory body is kept
// up to `memoryLimit` bytes, past which the transfer stops and fails.
FetchOutcome FetchAndStore(ORLUTIL::HttpClient& client, CDownloadReq& req, const std::string& url, size_t memoryLimit)
{
    FetchOutcome outcome;
    if (url.empty())
        return outcome;
    client.setUserAgent(kUserAgent);
    if (req.bSaveToFile)
    {
        // Temporary files of a process that was killed mid-download would stay for ever.
        ORLUTIL::DownloadFile::RemoveStaleTemporaries(req.strLocalPath);
        // The pending file is closed before Commit returns, so a reader on the
        // GUI thread sees the whole file or none.
        ORLUTIL::DownloadFile::CPendingFile file(req.strLocalPath);
        outcome.result = client.get(url,
                                    [&](const char* data, size_t size, long status, long long)
                                    {
                                        if (status != 200)
                                            return true;
                                        outcome.bodySize += size;
                                        return file.Write(data, size);
                                    });
        outcome.writeFailed = file.Failed();
        outcome.stored = outcome.result == 200 && outcome.bodySize > 0 && file.Commit();
        return outcome;
    }
    std::string body;
    outcome.result = client.get(url,
                                [&](const char* data, size_t size, long status, long long length)
                                {
                                    if (status != 200)
                                        return true;
                                    if ((length > 0 && static_cast<unsigned long long>(length) > memoryLimit) ||
                                        size > memoryLimit - body.size())
                                    {
                                        outcome.overLimit = true;
                                        return false;
                                    }
                                    // An announced length within the limit is room taken once.
                                    if (body.empty() && length > 0)
                                        body.reserve(static_cast<size_t>(length));
                                    body.append(data, size);
                                    return true;
                                });
    outcome.bodySize = body.size();
    if (outcome.overLimit)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "download refused: reply over %zu bytes for memory url=%s", memoryLimit,
                  ORLUTIL::UrlForLog(url).c_str());
        return outcome;
    }
    if (outcome.result == 200 && !body.empty())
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
    // Both clients keep their default time-outs: 10 s to connect, 20 s in all
    // (a blocking request holds the GUI thread that long at most).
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
        // Posted function objects are copied on their way to the queue: the
        // request travels behind a pointer, so its copy is made once.
        std::shared_ptr<ORLUTIL::HttpClient> client = m_queuedClient;
        auto work = std::make_shared<CDownloadReq>(req);
        const size_t limit = m_memoryReplyLimit;
        AppTaskManager().DownloadCall([client, work, limit]() { __DownloadWorker(client, std::move(*work), limit); });
    }
    std::wstring url = req.strUrl;
    m_waiters.emplace(std::move(url), std::move(req));
    return false;
}

bool CDownloadManager::__DownloadWorker(const std::shared_ptr<ORLUTIL::HttpClient>& client, CDownloadReq req,
                                        size_t memoryLimit)
{
    const std::string url = ORLUTIL::StringHelper::WtoUTF8(req.strUrl);
    const bool success = FetchAndStore(*client, req, url, memoryLimit).stored;
    // A memory reply's body moves on to the GUI thread; it is never copied.
    auto done = std::make_shared<CDownloadReq>(std::move(req));
    AppTaskManager().UICall([done, success]() { Instance()->__OnDownloadComplete(std::move(*done), success); });
    return success;
}

void CDownloadManager::__OnDownloadComplete(CDownloadReq req, bool success)
{
    AppTaskManager().AssertUI();
    m_inProgress.erase(req);
    std::vector<std::function<void(CDownloadReq)>> callbacks;
    const auto range = m_waiters.equal_range(req.strUrl);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.fnCallback)
            callbacks.push_back(std::move(it->second.fnCallback));
    m_waiters.erase(range.first, range.second);
    // The containers are settled before any callback runs: a callback may ask
    // for the same URL again, which then starts a new transfer.
    req.bSuccess = success;
    for (size_t i = 0; i < callbacks.size(); ++i)
    {
        req.fnCallback = callbacks[i];
        // Each waiter gets its own copy but the last, which gets the request itself.
        if (i + 1 < callbacks.size())
            callbacks[i](req);
        else
            callbacks[i](std::move(req));
    }
}

void CDownloadManager::SetMemoryReplyLimit(size_t bytes)
{
    AppTaskManager().AssertUI();
    m_memoryReplyLimit = bytes;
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
    const FetchOutcome outcome = FetchAndStore(m_blockingClient, req, url, m_memoryReplyLimit);
    if (outcome.stored || outcome.overLimit)  // the refusal has logged its own line
        return outcome.stored;
    if (outcome.result == 200 || outcome.writeFailed)
        LOG_WRITE(LOG_LEVEL_INFO, "blocking http unable to get content=%d", static_cast<int>(outcome.bodySize));
    else
        LOG_WRITE(LOG_LEVEL_ERROR, "blocking http  unable to req url=%s", shown.c_str());
    return false;
}
}  // namespace ManagerNS
