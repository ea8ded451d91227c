/*
 * Builds the store's url-encoded descriptive form from the sender record and file details, and
 * percent-encodes each text value through libcurl.
 */
#include "dunmerelib/http/FormEncoding.h"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace Dunmere
{
std::string UrlEncode(const std::string& value)
{
    // libcurl keeps exactly the unreserved set (ASCII letters, digits, "-",
    // ".", "_", "~") byte by byte, whatever the locale, and writes upper-case hex.
    if (value.size() > static_cast<size_t>(INT_MAX))
        throw std::length_error("value too long to encode");
    std::unique_ptr<char, void (*)(void*)> escaped(
        curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), &curl_free);
    // A null result is reported as an allocation failure.
    if (!escaped)
        throw std::bad_alloc();
    return escaped.get();
}

std::string DescriptiveForm(const UserInfo& user, const std::string& fileName, const FileInfo& info)
{
    std::string form;
    form.reserve(256);
    // Numbers pass through std::to_string, which yields only digits and a minus sign, so only the
    // text fields need encoding; the field order is fixed.
    form += "sender=" + std::to_string(user.Sender());
    form += "&token=" + UrlEncode(user.Token());
    form += "&filename=" + UrlEncode(fileName);
    form += "&app=" + UrlEncode(user.App());
    form += "&from=" + std::to_string(info.from);
    form += "&type=" + std::to_string(info.type);
    form += "&os=" + std::to_string(user.Os());
    form += "&version=" + UrlEncode(user.Version());
    form += "&model=" + UrlEncode(user.Model());
    return form;
}
}  // namespace Dunmere
