#include "brannic/download/Downloader.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "brannic/download/LocalFile.h"
#include "brannic/download/UrlForLog.h"
#include "brannic/http/HttpTransfer.h"
#include "brannic/log/TraceLog.h"
#include "brannic/simpletaskpool/SimpleTaskPool.h"
#include "brannic/simpletaskpool/UITaskRunner.h"
#include "brannic/string/StringHelper.h"

namespace ORLUTIL
{
namespace
{
// Transfers running at once over all hosts; further ones queue behind them.
const size_t kMaxTransfers = 64;
// Transfers running at once to one host, each on a connection it keeps alive for
// the host's next request, as browsers do: a burst of requests to one server
// neither opens a connection per request nor floods the server's listen queue.
const int kPerHost = 6;
// The most memory set aside up front for a body of announced length; a larger
// body still arrives whole, the buffer just grows as it comes.
const curl_off_t kMaxReserve = 64 * 1024 * 1024;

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

// What one transfer gave.
struct FetchResult
{
    int result = 0;            // as HttpClient::get gives it
    size_t bytes = 0;          // body bytes of a 200 reply
    bool writeFailed = false;  // the local file could not be created or written
    bool ok = false;           // a non-empty 200 body is in place
};

// One GET with the HTTP client's defaults, on `handle` when one is given.
int Get(CURL* handle, const std::string& url, const HttpTransfer::BodySink& sink,
        const std::atomic<bool>* cancel)
{
    if (handle != nullptr)
        return HttpTransfer::Get(handle, url, HttpTransfer::kDefaultTimeout, std::string(), sink, cancel);
    return HttpTransfer::Get(url, HttpTransfer::kDefaultTimeout, std::string(), sink, cancel);
}

// Where a URL's connections go: its scheme, host and port as written ("" when it
// has none, so such requests still share one bounded lane set).
std::string HostOf(const std::string& url)
{
    const std::string::size_type scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const std::string::size_type end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// One GET with the HTTP client's defaults. A file-mode body streams into a
// pending file that replaces strLocalPath only when the reply was a complete,
// non-empty 200 and every byte was written; a memory-mode body goes to
// strContent. The bodies of other replies are dropped.
// `handle`, when given, is a kept handle whose live connection may serve the request.
FetchResult Fetch(CDownloadTask& task, const std::atomic<bool>* cancel, CURL* handle = nullptr)
{
    FetchResult r;
    const std::string url = UrlToUtf8(task.strUrl);
    if (url.empty())
        return r;
    if (task.bSaveToFile)
    {
        // Temporary files of a process that was killed mid-download would stay for ever.
        DownloadFile::RemoveStaleTemporaries(task.strLocalPath);
        DownloadFile::CPendingFile file(task.strLocalPath);
        r.result = Get(handle, url,
                       [&](const char* data, size_t size, long status, curl_off_t)
                       {
                           if (status != 200)
                               return true;
                           r.bytes += size;
                           return file.Write(data, size);
                       },
                       cancel);
        if (r.result == 200 && r.bytes > 0)
            r.ok = file.Commit();
        r.writeFailed = file.Failed();
        return r;
    }
    std::string body;
    r.result = Get(handle, url,
                   [&](const char* data, size_t size, long status, curl_off_t length)
                   {
                       if (status != 200)
                           return true;
                       if (body.empty() && length > 0)
                           body.reserve(static_cast<size_t>(std::min(length, kMaxReserve)));
                       body.append(data, size);
                       return true;
                   },
                   cancel);
    r.bytes = body.size();
    if (r.result == 200 && !body.empty())
    {
        task.strContent = std::move(body);
        r.ok = true;
    }
    return r;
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
    // Per host: the transfers waiting for one of its lanes, the lanes running,
    // and the handles of ended lanes, each with its connection still open.
    struct Host
    {
        std::deque<CDownloadTask> waiting;
        int lanes = 0;
        std::vector<HttpTransfer::EasyHandle> idle;
    };
    std::map<std::string, Host> hosts;
    CSimpleTaskPool pool{kMaxTransfers};
    // Set when the downloader goes: running transfers end at once instead of
    // holding its destruction (and the program's exit) until their time limit.
    std::atomic<bool> cancelled{false};

    // Queues the transfer on its host; starts a lane when the host has fewer
    // than its share. False when a lane was needed and could not start.
    bool __Queue(const CDownloadTask& task)
    {
        const std::string host = HostOf(UrlToUtf8(task.strUrl));
        {
            std::lock_guard<std::mutex> lock(mutex);
            Host& h = hosts[host];
            h.waiting.push_back(task);
            if (h.lanes >= kPerHost)
                return true;
            ++h.lanes;
        }
        if (pool.Submit([this, host]() { __Lane(host); }))
            return true;
        // The pool has stopped: the downloader is going, and the caller fails the request.
        std::lock_guard<std::mutex> lock(mutex);
        Host& h = hosts[host];
        --h.lanes;
        h.waiting.clear();
        return false;
    }

    // Background thread: one lane of a host takes its transfers one after another
    // on one handle, so they share that handle's kept-alive connection.
    void __Lane(const std::string& host)
    {
        HttpTransfer::EasyHandle handle;
        for (;;)
        {
            CDownloadTask task;
            {
                std::lock_guard<std::mutex> lock(mutex);
                Host& h = hosts[host];
                if (!handle && !h.idle.empty())
                {
                    handle = std::move(h.idle.back());
                    h.idle.pop_back();
                }
                if (h.waiting.empty() || cancelled)
                {
                    --h.lanes;
                    if (handle && h.idle.size() < static_cast<size_t>(kPerHost))
                        h.idle.push_back(std::move(handle));
                    return;
                }
                task = std::move(h.waiting.front());
                h.waiting.pop_front();
            }
            if (!handle)
                handle = HttpTransfer::NewHandle();
            const bool ok = Fetch(task, &cancelled, handle.get()).ok;
            __PostNotify(std::move(task), ok);
        }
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
    m_impl->cancelled = true;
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
    // The pool is joined before the state goes, so lanes may use it unguarded.
    if (start && !m_impl->__Queue(task))
        m_impl->__PostNotify(task, false);
    return false;
}

bool CDownloader::BlockingCheckAndDownload(CDownloadTask& task)
{
    if (DownloadFile::Exists(task.strLocalPath))
        return true;
    const std::string url = UrlToUtf8(task.strUrl);
    if (url.empty())
        return false;
    const FetchResult r = Fetch(task, nullptr);
    if (r.ok)
        return true;
    if (r.writeFailed)
    {
        BRANNIC_LOG_FILE(Trace::LEVEL_INFO, "blocking http unable to get content=%d",
                         static_cast<int>(r.bytes));
    }
    else if (r.result != 200)
    {
        BRANNIC_LOG_FILE(Trace::LEVEL_ERROR, "blocking http  unable to req url=%s", UrlForLog(url).c_str());
    }
    else
    {
        BRANNIC_LOG_FILE(Trace::LEVEL_INFO, "blocking http unable to get content=%d", 0);
    }
    return false;
}
}  // namespace ORLUTIL
