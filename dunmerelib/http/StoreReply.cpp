#include "dunmerelib/http/StoreReply.h"

#include <rapidjson/document.h>

#include "dunmerelib/ResultCodes.h"

namespace Dunmere
{
namespace
{
constexpr std::size_t kMaxStoreName = 1023;  // what fits TransferResult::name

bool ParseObject(const std::string& body, rapidjson::Document& document)
{
    document.Parse(body.c_str(), body.size());
    return !document.HasParseError() && document.IsObject();
}

bool ReadString(const rapidjson::Document& document, const char* member, std::string& out)
{
    const auto found = document.FindMember(member);
    if (found == document.MemberEnd() || !found->value.IsString())
    {
        return false;
    }
    out.assign(found->value.GetString(), found->value.GetStringLength());
    return true;
}

bool IsNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}
}  // namespace

bool IsPlainStoreName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxStoreName || name == "." || name.find("..") != std::string::npos)
    {
        return false;
    }
    for (const char c : name)
    {
        if (!IsNameCharacter(c))
        {
            return false;
        }
    }
    return true;
}

int ParseErrorReply(const std::string& body)
{
    rapidjson::Document document;
    std::string code;
    std::string text;
    if (!ParseObject(body, document) || !ReadString(document, "ErrorCode", code) ||
        !ReadString(document, "ErrorStr", text))
    {
        return kResultBadReply;
    }
    return code == "1" ? kResultStoreError : kResultBadReply;
}

int ParseFileNameReply(const std::string& body, std::string& fileName)
{
    rapidjson::Document document;
    std::string name;
    if (!ParseObject(body, document) || !ReadString(document, "FileName", name) || !IsPlainStoreName(name))
    {
        return kResultBadReply;
    }
    fileName = name;
    return kResultOk;
}

int ParseQueryReply(const std::string& body, std::string& ticket, std::string& fileName)
{
    rapidjson::Document document;
    std::string request;
    std::string name;
    if (!ParseObject(body, document) || !ReadString(document, "RequestID", request) ||
        !ReadString(document, "FileName", name) || !IsPlainStoreName(name))
    {
        return kResultBadReply;
    }
    const auto exists = document.FindMember("FileExist");
    if (exists == document.MemberEnd() || !exists->value.IsBool())
    {
        return kResultBadReply;
    }
    ticket = request;
    fileName = name;
    return exists->value.GetBool() ? 1 : 0;
}
}  // namespace Dunmere
