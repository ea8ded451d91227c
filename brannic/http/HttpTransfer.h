#pragma once
// The libcurl steps shared by HttpClient and the downloader: one easy handle per
// request with this system's options, and a GET that hands the body to a sink as
// it arrives, so a large download can go straight to disk. Internal to brannic.
#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ORLUTIL
{
namespace HttpTransfer
{
// The whole-request limit of a client that was not told otherwise, in seconds.
const int kDefaultTimeout = 20;

// libcurl's process-wide set-up, once; never torn down (see the .cpp).
void GlobalInit();

// Options every request shares: http/https only (redirects included, though none
// is followed), no signals, the time limits, peer and host-name verification
// left on, and the extra CA file when one is given. `response` receives the body
// through HttpClient::onWriteData. `caFile` must outlive the transfer.
void SetCommon(CURL* handle, const std::string& url, std::string* response, int timeoutSeconds,
               const std::string& caFile);

// Runs the transfer: the HTTP status when it completed, else libcurl's error code.
int Perform(CURL* handle);

// Called for each piece of the body with the reply's status and its announced
// length (-1 when unknown). Returning false stops the transfer (libcurl's write
// error, 23).
using BodySink = std::function<bool(const char* data, size_t size, long status, curl_off_t length)>;

// A GET whose body goes to `sink`; the result as HttpClient::get gives it (0 when
// no handle could be made). When `cancel` is given and becomes true, the transfer
// ends at libcurl's next progress call (at least about once a second, also while
// the peer sends nothing) with CURLE_ABORTED_BY_CALLBACK.
int Get(const std::string& url, int timeoutSeconds, const std::string& caFile, const BodySink& sink,
        const std::atomic<bool>* cancel = nullptr);

struct EasyDeleter
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
// A new easy handle (libcurl set up first); empty when none could be made.
EasyHandle NewHandle();
// The same GET on a handle kept by the caller: its options start afresh, while the connections it
// keeps alive from earlier requests serve this one when they go to the same host.
int Get(CURL* handle, const std::string& url, int timeoutSeconds, const std::string& caFile,
        const BodySink& sink, const std::atomic<bool>* cancel = nullptr);
}  // namespace HttpTransfer
}  // namespace ORLUTIL
