#include "brannic/http/HttpTransfer.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <memory>
#include <mutex>

#include "brannic/http/HttpClient.h"

namespace ORLUTIL
{
namespace HttpTransfer
{
namespace
{
// Some of the URLs come from remote configuration: nothing but http and https
// may be fetched, neither directly nor through a redirect.
const char kAllowedProtocols[] = "http,https";

// The authorities HTTPS trusts: the system's, plus an extra file when one is
// set. Read once per process for each extra file (or none) and shared by every
// connection: reading the whole system bundle again for each request kept a
// core busy after a burst of sign-ins. Null when the extra file cannot be read.
X509_STORE* SharedStore(const std::string& caFile)
{
    static std::mutex* lock = new std::mutex();
    static auto* stores = new std::map<std::string, X509_STORE*>();
    std::lock_guard<std::mutex> hold(*lock);
    auto found = stores->find(caFile);
    if (found != stores->end())
        return found->second;
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return nullptr;
    X509_STORE_set_default_paths(store);
    if (!caFile.empty() && X509_STORE_load_file(store, caFile.c_str()) != 1)
    {
        // Not kept: the file may be readable on a later try.
        X509_STORE_free(store);
        return nullptr;
    }
    stores->emplace(caFile, store);
    return store;
}

// Puts the shared store in the connection's TLS context instead of the one
// libcurl would have filled from the files itself.
CURLcode UseSharedStore(CURL*, void* sslCtx, void* caFile)
{
    X509_STORE* store = SharedStore(*static_cast<const std::string*>(caFile));
    if (store == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
    return CURLE_OK;
}

struct SinkContext
{
    CURL* handle;
    const BodySink* sink;
    long status = -1;
    curl_off_t length = -1;
};

size_t WriteToSink(void* data, size_t size, size_t count, void* context)
{
    auto* ctx = static_cast<SinkContext*>(context);
    if (ctx->status < 0)
    {
        curl_easy_getinfo(ctx->handle, CURLINFO_RESPONSE_CODE, &ctx->status);
        curl_easy_getinfo(ctx->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &ctx->length);
    }
    const size_t bytes = size * count;
    try
    {
        return (*ctx->sink)(static_cast<const char*>(data), bytes, ctx->status, ctx->length) ? bytes : 0;
    }
    catch (...)
    {
        return 0;  // nothing may be thrown through libcurl
    }
}
int StopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}
}  // namespace

// Set up once per process and never torn down here: clients come and go on
// several threads, and another module of the process may use the same libcurl,
// so a per-client clean-up could pull its state from under them.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void SetCommon(CURL* h, const std::string& url, std::string* response, int timeout, const std::string& caFile)
{
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpClient::onWriteData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, response);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout / 2));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout));
    // libcurl reads no authorities itself; the callback hands it the shared ones.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &UseSharedStore);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&caFile));
}

int Perform(CURL* h)
{
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        return static_cast<int>(rc);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

EasyHandle NewHandle()
{
    GlobalInit();
    return EasyHandle(curl_easy_init());
}

int Get(const std::string& url, int timeout, const std::string& caFile, const BodySink& sink,
        const std::atomic<bool>* cancel)
{
    EasyHandle h = NewHandle();
    if (!h)
        return 0;
    return Get(h.get(), url, timeout, caFile, sink, cancel);
}

int Get(CURL* h, const std::string& url, int timeout, const std::string& caFile, const BodySink& sink,
        const std::atomic<bool>* cancel)
{
    curl_easy_reset(h);  // keeps the handle's live connections
    SinkContext ctx{h, &sink};
    SetCommon(h, url, nullptr, timeout, caFile);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteToSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
    if (cancel != nullptr)
    {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &StopWhenCancelled);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    return Perform(h);
}
}  // namespace HttpTransfer
}  // namespace ORLUTIL
