#include "dunmerelib/http/FormEncoding.h"

namespace Dunmere
{
std::string UrlEncode(const std::string& value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size() * 3);
    for (const char c : value)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                          byte == '~';
        if (keep)
        {
            encoded += c;
        }
        else
        {
            encoded += '%';
            encoded += kDigits[byte >> 4];
            encoded += kDigits[byte & 0x0F];
        }
    }
    return encoded;
}

std::string DescriptiveForm(const UserInfo& user, const std::string& fileName, const FileInfo& info)
{
    std::string form;
    form.reserve(256);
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
