#include "brannic/http/HttpClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "brannic/http/BodyReserve.h"
#include "brannic/http/HttpTransfer.h"
#include "brannic/string/StringHelper.h"

namespace ORLUTIL
{
namespace
{
struct EasyDeleter
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter
{
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

}  // namespace

// The GET handle and its live connection, one GET at a time.
struct HttpClient::Kept
{
    std::mutex busy;
    HttpTransfer::EasyHandle handle;
};

HttpClient::HttpClient()
    : m_userAgent("libcurl"), m_timeout(HttpTransfer::kDefaultTimeout), m_kept(std::make_unique<Kept>())
{
    HttpTransfer::GlobalInit();
}

HttpClient::~HttpClient() = default;

HttpClient::HttpClient(const HttpClient& other)
    : m_userAgent(other.m_userAgent),
      m_timeout(other.m_timeout),
      m_caFile(other.m_caFile),
      m_kept(std::make_unique<Kept>())
{
    HttpTransfer::GlobalInit();
}

HttpClient& HttpClient::operator=(const HttpClient& other)
{
    if (this != &other)
    {
        m_userAgent = other.m_userAgent;
        m_timeout = other.m_timeout;
        m_caFile = other.m_caFile;
    }
    return *this;
}

void HttpClient::setUserAgent(const std::string& text)
{
    m_userAgent = text;
}

void HttpClient::setRequestTimeout(int seconds)
{
    m_timeout = seconds;
}

void HttpClient::setCaFile(const std::string& path)
{
    m_caFile = path;
}

namespace
{
// The GET handle for one request: the kept one (its options reset, its live
// connection kept) when no other GET of the client holds it, else a handle of
// the request's own in `own`. Null when none could be made.
template <class KeptT>
CURL* TakeGetHandle(KeptT& kept, std::unique_lock<std::mutex>& lock, EasyPtr& own)
{
    lock = std::unique_lock<std::mutex>(kept.busy, std::try_to_lock);
    if (!lock.owns_lock())
    {
        own.reset(curl_easy_init());
        return own.get();
    }
    if (!kept.handle)
        kept.handle = HttpTransfer::NewHandle();
    CURL* h = kept.handle.get();
    if (h != nullptr)
        curl_easy_reset(h);
    return h;
}
}  // namespace

int HttpClient::get(const std::string& url, std::string& response)
{
    std::unique_lock<std::mutex> kept;
    EasyPtr own;
    CURL* h = TakeGetHandle(*m_kept, kept, own);
    if (h == nullptr)
        return 0;
    HttpTransfer::SetCommon(h, url, &response, m_timeout, m_caFile);
    // Room for an announced body up front spares the copies of a growing buffer
    // on large downloads; the cap keeps a false length from claiming much memory.
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpTransfer::ReserveForBody);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
    return HttpTransfer::Perform(h);
}

int HttpClient::get(const std::string& url, const BodySink& sink)
{
    std::unique_lock<std::mutex> kept;
    EasyPtr own;
    CURL* h = TakeGetHandle(*m_kept, kept, own);
    if (h == nullptr)
        return 0;
    return HttpTransfer::Get(h, url, m_timeout, m_caFile,
                             [&sink](const char* data, size_t size, long status, curl_off_t length)
                             { return sink(data, size, status, static_cast<long long>(length)); });
}

int HttpClient::post(const std::string& url, const std::string& body, std::string& response,
                     const std::string& header)
{
    EasyPtr h(curl_easy_init());
    if (!h)
        return 0;
    SlistPtr headers;
    HttpTransfer::SetCommon(h.get(), url, &response, m_timeout, m_caFile);
    // Handed over as a C string: the body ends at its first NUL byte.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.c_str());
    if (header.empty())
    {
        curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
    }
    else
    {
        headers.reset(curl_slist_append(nullptr, header.c_str()));
        curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
    }
    const int result = HttpTransfer::Perform(h.get());
    h.reset();  // the handle goes before the header list it points to
    return result;
}

int HttpClient::post(const std::string& url, const std::unordered_map<std::string, std::string>& fields,
                     std::string& response, const std::string& header)
{
    std::ostringstream body;
    for (const auto& field : fields)
    {
        if (body.tellp() > 0)
            body << '&';
        body << field.first << '=' << field.second;
    }
    return post(url, body.str(), response, header);
}

int HttpClient::post(const std::string& url, const std::unordered_map<std::string, std::string>& fields,
                     const std::string& fileFieldName, const std::wstring& filePath, std::string& response)
{
    std::string path;
    try
    {
        path = StringHelper::WtoUTF8(filePath);
    }
    catch (const std::exception&)
    {
        return 0;  // nothing was sent
    }
    EasyPtr h(curl_easy_init());
    if (!h)
        return 0;
    MimePtr form(curl_mime_init(h.get()));
    SlistPtr headers;
    if (!form)
        return 0;
    // libcurl reads the file itself, names the part after the path's last
    // component and picks the content type from its extension.
    curl_mimepart* filePart = curl_mime_addpart(form.get());
    curl_mime_name(filePart, fileFieldName.c_str());
    curl_mime_filedata(filePart, path.c_str());
    for (const auto& field : fields)
    {
        curl_mimepart* part = curl_mime_addpart(form.get());
        curl_mime_name(part, field.first.c_str());
        curl_mime_data(part, field.second.data(), field.second.size());
    }
    // "Expect:" stops libcurl from waiting for a 100-continue answer.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    if (list != nullptr)
    {
        // curl_slist_append returns the same head, or null (leaving the list intact).
        if (curl_slist* longer = curl_slist_append(list, "charset: utf-8"))
            list = longer;
    }
    headers.reset(list);
    HttpTransfer::SetCommon(h.get(), url, &response, m_timeout, m_caFile);
    curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
    const int result = HttpTransfer::Perform(h.get());
    h.reset();
    return result;
}

size_t HttpClient::onWriteData(void* data, size_t size, size_t count, void* response)
{
    if (data == nullptr || response == nullptr)
        return 0;  // anything but size * count ends the transfer with a write error
    const size_t bytes = size * count;
    try
    {
        static_cast<std::string*>(response)->append(static_cast<const char*>(data), bytes);
    }
    catch (const std::bad_alloc&)
    {
        return 0;  // out of memory: fail the transfer rather than throw through libcurl
    }
    catch (const std::length_error&)
    {
        return 0;
    }
    return bytes;
}
}  // namespace ORLUTIL
