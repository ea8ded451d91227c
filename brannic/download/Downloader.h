#pragma once
// Fetches a URL into a local file or into memory. The asynchronous form skips the
// transfer when the local file is already there, runs one transfer per URL at a
// time, lets later requests for that URL wait for it and completes every waiter
// together on the thread that first started a transfer (which must run a Qt event
// loop). The blocking form checks and fetches on the calling thread.
//
// A file is written to a temporary file in the target folder and renamed into
// place only when the whole body was written, so a present file is a complete one.
#include <memory>

#include "brannic/brannic_export.h"
#include "brannic/download/DownloadTask.h"

namespace ORLUTIL
{
class BRANNIC_API CDownloader
{
public:
    CDownloader();
    // Drops the transfers not yet started, cancels the running ones (they end
    // within about a second, a stalled one included) and calls no further callback.
    ~CDownloader();
    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    void Init();

    // True when the local file exists (nothing else happens, the callback is not
    // called); false when the request was queued: its callback (when not empty)
    // runs later on the completion thread with bSuccess set.
    bool CheckAndDownload(CDownloadTask task);

    // True when the local file exists or was fetched now (file written, or
    // strContent filled in memory mode); false on any failure. Calls no callback.
    bool BlockingCheckAndDownload(CDownloadTask& task);

private:
    class Impl;
    std::shared_ptr<Impl> m_impl;
};
}  // namespace ORLUTIL
