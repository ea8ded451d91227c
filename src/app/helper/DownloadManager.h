#pragma once
// Fetches URLs over HTTP GET for the program's managers and windows, into a
// local file or into memory.
//
// Queued form (Download): the transfer runs on the "download" queue, one at a
// time; requests for a URL already being fetched wait for that transfer, and all
// of them complete together on the GUI thread, each callback receiving the
// request that performed it. Blocking form: the GET runs on the calling (GUI)
// thread, bounded by the HTTP client's time-outs (20 s).
//
// In both forms a request whose local file exists is answered at once without a
// transfer, so the local file is a permanent cache. A file is only ever put in
// place whole: the body streams into a temporary file in the target's folder,
// renamed over the target once a complete, non-empty 200 reply is in; anything
// else leaves no file and counts as failure. A body kept in memory may not pass
// the memory reply limit: a larger one stops the transfer and fails with an
// ERROR line.
#include <memory>
#include <map>
#include <string>
#include <unordered_set>

#include "brannic/http/HttpClient.h"
#include "src/app/helper/DownloadReq.h"
#include "src/app/network/SingletonSupport.h"

namespace ManagerNS
{
class CDownloadManager : public CSingletonSupportT<CDownloadManager>
{
    friend class CSingletonSupportT<CDownloadManager>;

public:
    // GUI thread. True: the local file exists; nothing is fetched and the
    // callback is not called. False: the request was queued; its callback (when
    // not empty) runs later on the GUI thread with bSuccess set.
    bool Download(CDownloadReq req);

    // GUI thread. True when the local file exists or the body was fetched and
    // stored (file written, or strContent set). Calls no callback.
    bool BlockingCheckAndDownload(CDownloadReq& req);

    // GUI thread. The most bytes a reply kept in memory may have; applies to
    // requests made afterwards.
    static constexpr size_t kDefaultMemoryReplyLimit = 4 * 1024 * 1024;
    void SetMemoryReplyLimit(size_t bytes);
    size_t MemoryReplyLimit() const { return m_memoryReplyLimit; }

private:
    CDownloadManager();
    ~CDownloadManager();

    struct UrlHash
    {
        size_t operator()(const CDownloadReq& r) const { return std::hash<std::wstring>()(r.strUrl); }
    };
    struct UrlEqual
    {
        bool operator()(const CDownloadReq& a, const CDownloadReq& b) const { return a.strUrl == b.strUrl; }
    };

    // "download" thread: the transfer and the store, then the completion is
    // posted to the GUI thread.
    static bool __DownloadWorker(const std::shared_ptr<ORLUTIL::HttpClient>& client, CDownloadReq req,
                                 size_t memoryLimit);
    // GUI thread: completes every waiter of the request's URL.
    void __OnDownloadComplete(CDownloadReq req, bool success);

    // URLs whose queued transfer has not completed. GUI thread only.
    std::unordered_set<CDownloadReq, UrlHash, UrlEqual> m_inProgress;
    // Every queued request per URL, in the order they came. GUI thread only.
    std::multimap<std::wstring, CDownloadReq> m_waiters;
    // The queued transfers' client (used on the "download" thread only; the
    // tasks share it, so it outlives any task still queued at exit) and the
    // blocking requests' client (GUI thread).
    std::shared_ptr<ORLUTIL::HttpClient> m_queuedClient;
    ORLUTIL::HttpClient m_blockingClient;
    // GUI thread only; each queued transfer takes the value along.
    size_t m_memoryReplyLimit = kDefaultMemoryReplyLimit;
};
}  // namespace ManagerNS
