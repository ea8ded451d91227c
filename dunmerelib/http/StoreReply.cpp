/*
 * Parses the store's JSON replies with a depth-bounded reader and requires each expected member
 * with the right type. Every name the store returns is checked against a plain-name rule. The
 * caller's outputs are assigned only after the whole reply has passed.
 */
#include "dunmerelib/http/StoreReply.h"

#include <rapidjson/document.h>

#include "boundedjson/BoundedJson.h"
#include "dunmerelib/ResultCodes.h"

namespace Dunmere
{
namespace
{
constexpr std::size_t kMaxStoreName = 1023;  // what fits TransferResult::name

// The reply comes from the network: the bounded reader keeps a deeply nested
// body from deciding how deep the parser recurses (a 64 KiB reply of open
// brackets alone would take the plain parser 64 Ki calls deep).
bool ParseObject(const std::string& body, rapidjson::Document& document)
{
    return DataNS::ParseBoundedJson(body, document) == DataNS::JsonVerdict::Ok && document.IsObject();
}

bool ReadString(const rapidjson::Document& document, const char* member, std::string& out)
{
    const auto found = document.FindMember(member);
    if (found == document.MemberEnd() || !found->value.IsString())
    {
        return false;
    }
    // Copies by the stored length, so a string holding a NUL byte keeps its full length, and a
    // name containing one then fails the plain-name check.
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
    // Any ".." anywhere is refused, so "a..b" fails too; a 1024-character name fails on length
    // before its characters are looked at.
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
    // Both members must be strings, and ErrorStr must be present even though its text is unused; a
    // numeric ErrorCode of 1 still counts as a bad reply.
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
    // Ticket and name are written only here, after FileExist has proved to be a bool, so a
    // rejected reply leaves the caller's strings untouched.
    ticket = request;
    fileName = name;
    return exists->value.GetBool() ? 1 : 0;
}
}  // namespace Dunmere
