#include "brannic/http/HttpClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "brannic/string/StringHelper.h"

namespace ORLUTIL
{
namespace
{
// Some of the URLs come from remote configuration: nothing but http and https
// may be fetched, neither directly nor through a redirect.
const char kAllowedProtocols[] = "http,https";

// libcurl's global state is set up once per process and never torn down here:
// clients come and go on several threads, and another module of the process may
// use the same libcurl, so a per-client clean-up could pull it from under them.
void GlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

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

// Adds the extra authorities to the store that libcurl already filled with the
// system's, so the extra file widens trust instead of replacing it.
CURLcode AddExtraCa(CURL*, void* sslCtx, void* caFile)
{
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    const auto* path = static_cast<const std::string*>(caFile);
    if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Options every request shares. Peer and host-name verification stay at
// libcurl's defaults (on): session keys travel in query strings.
void SetCommon(CURL* h, const std::string& url, std::string& response, int timeout, const std::string& caFile)
{
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpClient::onWriteData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout / 2));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout));
    if (!caFile.empty())
    {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&caFile));
    }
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
}  // namespace

HttpClient::HttpClient() : m_userAgent("libcurl"), m_timeout(20)
{
    GlobalInitOnce();
}

HttpClient::~HttpClient() = default;

HttpClient::HttpClient(const HttpClient& other)
    : m_userAgent(other.m_userAgent), m_timeout(other.m_timeout), m_caFile(other.m_caFile)
{
    GlobalInitOnce();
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

int HttpClient::get(const std::string& url, std::string& response)
{
    EasyPtr h(curl_easy_init());
    if (!h)
        return 0;
    SetCommon(h.get(), url, response, m_timeout, m_caFile);
    return Perform(h.get());
}

int HttpClient::post(const std::string& url, const std::string& body, std::string& response,
                     const std::string& header)
{
    EasyPtr h(curl_easy_init());
    if (!h)
        return 0;
    SlistPtr headers;
    SetCommon(h.get(), url, response, m_timeout, m_caFile);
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
    const int result = Perform(h.get());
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
    SetCommon(h.get(), url, response, m_timeout, m_caFile);
    curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
    const int result = Perform(h.get());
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
