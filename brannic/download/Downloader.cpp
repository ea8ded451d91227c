#include "brannic/download/Downloader.h"

#include <exception>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "brannic/download/LocalFile.h"
#include "brannic/download/UrlForLog.h"
#include "brannic/http/HttpClient.h"
#include "brannic/log/TraceLog.h"
#include "brannic/simpletaskpool/SimpleTaskPool.h"
#include "brannic/simpletaskpool/UITaskRunner.h"
#include "brannic/string/StringHelper.h"

namespace ORLUTIL
{
namespace
{
// Stored on the client as the program always has; the client does not send it.
const char kUserAgent[] = "User-Agent: Kestova PC/";
// Transfers running at once; further ones queue behind them.
const size_t kMaxTransfers = 6;

struct UrlHash
{
    size_t operator()(const CDownloadTask& t) const { return std::hash<std::wstring>()(t.strUrl); }
};
struct UrlEqual
{
    bool operator()(const CDownloadTask& a, const CDownloadTask& b) const { return a.strUrl == b.strUrl; }
};

// An empty text when the URL cannot be converted: the request then fails.
std::string UrlToUtf8(const std::wstring& url)
{
    try
    {
        return StringHelper::WtoUTF8(url);
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

// One GET with the client's defaults into `body`; the result as HttpClient gives it.
int Fetch(const std::string& url, std::string& body)
{
    HttpClient client;
    client.setUserAgent(kUserAgent);
    return client.get(url, body);
}
}  // namespace

// The shared state lives apart from the downloader so that a completion already
// posted to the completion thread can tell that its downloader is gone.
class CDownloader::Impl : public std::enable_shared_from_this<Impl>
{
public:
    std::mutex mutex;
    // One task per URL whose transfer runs or whose completion is queued.
    std::unordered_set<CDownloadTask, UrlHash, UrlEqual> setInProgress;
    // Every request not completed yet, per URL in the order they came.
    std::multimap<std::wstring, CDownloadTask> mapWaiting;
    CSimpleTaskPool pool{kMaxTransfers};

    // Background thread.
    void __Download(CDownloadTask task)
    {
        const std::string url = UrlToUtf8(task.strUrl);
        if (!url.empty())
        {
            std::string body;
            if (Fetch(url, body) == 200 && !body.empty())
            {
                __DownloadCompleted(task, std::move(body));
                return;
            }
        }
        __PostNotify(std::move(task), false);
    }

    // Background thread, with a non-empty 200 body.
    void __DownloadCompleted(CDownloadTask& task, std::string&& body)
    {
        bool ok = true;
        if (task.bSaveToFile)
            ok = DownloadFile::WriteAtomically(task.strLocalPath, body.data(), body.size());
        else
            task.strContent = std::move(body);
        __PostNotify(std::move(task), ok);
    }

    void __PostNotify(CDownloadTask task, bool success)
    {
        std::weak_ptr<Impl> weak = weak_from_this();
        CUITaskRunner::Instance().PostToUI(
            [weak, task = std::move(task), success]() mutable
            {
                if (std::shared_ptr<Impl> self = weak.lock())
                    self->__NotifyDownload(task, success);
            });
    }

    // Completion thread: completes every request that waited for this URL.
    void __NotifyDownload(CDownloadTask& task, bool success)
    {
        std::vector<std::function<void(CDownloadTask)>> callbacks;
        {
            std::lock_guard<std::mutex> lock(mutex);
            setInProgress.erase(task);
            auto range = mapWaiting.equal_range(task.strUrl);
            for (auto it = range.first; it != range.second; ++it)
                callbacks.push_back(std::move(it->second.fnCallback));
            mapWaiting.erase(range.first, range.second);
        }
        // Outside the lock: a callback may ask for the same URL again.
        task.bSuccess = success;
        for (auto& callback : callbacks)
        {
            if (!callback)
                continue;
            task.fnCallback = callback;
            callback(task);
        }
    }
};

CDownloader::CDownloader() : m_impl(std::make_shared<Impl>()) {}

CDownloader::~CDownloader()
{
    // No background work may outlive the downloader; completions already posted
    // find the state gone (or keep it alive while they run) and call nothing.
    m_impl->pool.Stop();
}

void CDownloader::Init() {}

bool CDownloader::CheckAndDownload(CDownloadTask task)
{
    if (DownloadFile::Exists(task.strLocalPath))
        return true;
    // Fixes the completion thread on the first request that may need a transfer,
    // before any state changes, so a missing application leaves nothing behind.
    CUITaskRunner& runner = CUITaskRunner::Instance();
    (void)runner;

    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        if (m_impl->setInProgress.find(task) == m_impl->setInProgress.end())
        {
            m_impl->setInProgress.insert(task);
            start = true;
        }
        m_impl->mapWaiting.emplace(task.strUrl, task);
    }
    if (start)
    {
        Impl* impl = m_impl.get();  // the pool is joined before the state goes
        if (!impl->pool.Submit([impl, task]() { impl->__Download(task); }))
            impl->__PostNotify(task, false);
    }
    return false;
}

bool CDownloader::BlockingCheckAndDownload(CDownloadTask& task)
{
    if (DownloadFile::Exists(task.strLocalPath))
        return true;
    const std::string url = UrlToUtf8(task.strUrl);
    if (url.empty())
        return false;
    std::string body;
    const int result = Fetch(url, body);
    if (result != 200)
    {
        BRANNIC_LOG_FILE(Trace::LEVEL_ERROR, "blocking http  unable to req url=%s", UrlForLog(url).c_str());
        return false;
    }
    if (body.empty())
    {
        BRANNIC_LOG_FILE(Trace::LEVEL_INFO, "blocking http unable to get content=%d", 0);
        return false;
    }
    if (!task.bSaveToFile)
    {
        task.strContent = std::move(body);
        return true;
    }
    if (!DownloadFile::WriteAtomically(task.strLocalPath, body.data(), body.size()))
    {
        BRANNIC_LOG_FILE(Trace::LEVEL_INFO, "blocking http unable to get content=%d",
                         static_cast<int>(body.size()));
        return false;
    }
    return true;
}
}  // namespace ORLUTIL
