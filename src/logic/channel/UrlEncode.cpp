#include "src/logic/channel/UrlEncode.h"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace ManagerNS
{
std::string UrlEncode(const std::string& bytes)
{
    // libcurl keeps exactly the unreserved set (ASCII letters, digits, "-",
    // ".", "_", "~") byte by byte, whatever the locale, and writes upper-case hex.
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        throw std::length_error("value too long to encode");
    std::unique_ptr<char, void (*)(void*)> escaped(
        curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size())), &curl_free);
    if (!escaped)
        throw std::bad_alloc();
    return escaped.get();
}
}  // namespace ManagerNS
