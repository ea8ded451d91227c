#pragma once
// Synchronous HTTP/HTTPS client: one call makes one complete request on the
// calling thread and returns when the reply is in or the request has failed.
// GETs go through one handle the client keeps, so a GET finds the connection of
// the client's previous one still open (keep-alive) when it goes to the same
// host; a GET made while another runs on the same client, and every POST, use
// a handle of their own. Copies keep no connection of the original.
//
// Result of every request: 0 when no handle could be made (nothing was sent),
// libcurl's error code when the transfer failed (28 time-out, 7 refused, 60 peer
// not trusted, 1 scheme other than http/https, ...), otherwise the HTTP status of
// the reply, whatever it is. Callers compare with 200. The reply body is
// appended to `response`, which is not cleared first.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "brannic/brannic_export.h"

namespace ORLUTIL
{
class BRANNIC_API HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient& other);
    HttpClient& operator=(const HttpClient& other);

    // Kept for callers that set it; requests carry no User-Agent header.
    void setUserAgent(const std::string& text);
    // Whole-request limit in seconds; the connection phase gets half of it
    // (0 there means libcurl's own default).
    void setRequestTimeout(int seconds);
    // A PEM file of extra certificate authorities to trust for HTTPS, beside the
    // system's; empty (the default) trusts the system's only.
    void setCaFile(const std::string& path);

    int get(const std::string& url, std::string& response);
    // Called with each piece of the body as it arrives, with the reply's HTTP
    // status and its announced length (-1 when unknown). Returning false stops
    // the transfer, which then gives libcurl's write error (23).
    using BodySink = std::function<bool(const char* data, size_t size, long status, long long length)>;
    // A GET whose body goes to `sink` instead of a buffer, so a large body never
    // needs to be held whole; the result as get() gives it.
    int get(const std::string& url, const BodySink& sink);
    // Raw body, sent up to its first NUL byte. A non-empty `header` is sent as one
    // extra header line (for example a content type).
    int post(const std::string& url, const std::string& body, std::string& response,
             const std::string& header);
    // The fields as one body "k1=v1&k2=v2" in the map's order, not URL-encoded.
    int post(const std::string& url, const std::unordered_map<std::string, std::string>& fields,
             std::string& response, const std::string& header);
    // Multipart form: one file part named fileFieldName (the file at filePath),
    // then one plain part per field.
    int post(const std::string& url, const std::unordered_map<std::string, std::string>& fields,
             const std::string& fileFieldName, const std::wstring& filePath, std::string& response);

    // libcurl's write callback: appends to the std::string behind `response`.
    static size_t onWriteData(void* data, size_t size, size_t count, void* response);

private:
    std::string m_userAgent;
    int m_timeout;
    std::string m_caFile;
    struct Kept;
    std::unique_ptr<Kept> m_kept;
};
}  // namespace ORLUTIL
