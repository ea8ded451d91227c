// The file store's JSON replies, through each of the three readers. A name a
// reader takes must be a plain store name (it becomes part of addresses and
// record file names); what a reader takes it must take again, unchanged, from
// the reply written back; a refused reply leaves the caller's strings alone;
// and a reply that the plain parser reads as a shallow object is read the same
// by the bounded reader (bounding refuses depth, not good replies).
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/JsonText.h"
#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/http/StoreReply.h"

namespace
{
const char kKept[] = "\x01kept";

unsigned Depth(const rapidjson::Value& value)
{
    unsigned deepest = 0;
    if (value.IsArray())
        for (const auto& item : value.GetArray()) deepest = std::max(deepest, Depth(item));
    else if (value.IsObject())
        for (const auto& member : value.GetObject()) deepest = std::max(deepest, Depth(member.value));
    else
        return 0;
    return deepest + 1;
}

// The member as a string, when it is one.
bool Member(const rapidjson::Document& document, const char* name, std::string& out)
{
    const auto found = document.FindMember(name);
    if (found == document.MemberEnd() || !found->value.IsString())
        return false;
    out.assign(found->value.GetString(), found->value.GetStringLength());
    return true;
}

void CheckName(const std::string& name)
{
    if (!Dunmere::IsPlainStoreName(name) || name.find('/') != std::string::npos || name == "." ||
        name == "..")
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);

    const int error = Dunmere::ParseErrorReply(body);
    if (error != Dunmere::kResultStoreError && error != Dunmere::kResultBadReply)
        std::abort();

    std::string name = kKept;
    const int named = Dunmere::ParseFileNameReply(body, name);
    if (named == Dunmere::kResultOk)
    {
        CheckName(name);
        std::string again = kKept;
        const std::string written = FuzzSupport::WriteJson(
            [&](FuzzSupport::JsonWriter& w)
            {
                w.StartObject();
                FuzzSupport::Text(w, "FileName", name);
                w.EndObject();
            });
        if (Dunmere::ParseFileNameReply(written, again) != Dunmere::kResultOk || again != name)
            std::abort();
    }
    else if (named != Dunmere::kResultBadReply || name != kKept)
    {
        std::abort();
    }

    std::string ticket = kKept;
    std::string queried = kKept;
    const int query = Dunmere::ParseQueryReply(body, ticket, queried);
    if (query == 0 || query == 1)
    {
        CheckName(queried);
        // A query reply names the file as a name reply does.
        if (named != Dunmere::kResultOk || name != queried)
            std::abort();
        std::string ticket2, queried2;
        const std::string written = FuzzSupport::WriteJson(
            [&](FuzzSupport::JsonWriter& w)
            {
                w.StartObject();
                FuzzSupport::Text(w, "RequestID", ticket);
                FuzzSupport::Text(w, "FileName", queried);
                w.Key("FileExist");
                w.Bool(query == 1);
                w.EndObject();
            });
        if (Dunmere::ParseQueryReply(written, ticket2, queried2) != query || ticket2 != ticket ||
            queried2 != queried)
            std::abort();
    }
    else if (query != Dunmere::kResultBadReply || ticket != kKept || queried != kKept)
    {
        std::abort();
    }

    // The plain (recursive) parser as the reference, on inputs shallow enough
    // for it (at most a few thousand levels on the stack).
    if (size > 4096)
        return 0;
    rapidjson::Document plain;
    plain.Parse(body.c_str(), body.size());
    if (plain.HasParseError() || !plain.IsObject() || Depth(plain) > 64)
        return 0;
    std::string plainName, code, text;
    if (Member(plain, "FileName", plainName) && Dunmere::IsPlainStoreName(plainName) &&
        (named != Dunmere::kResultOk || name != plainName))
        std::abort();
    if (Member(plain, "ErrorCode", code) && code == "1" && Member(plain, "ErrorStr", text) &&
        error != Dunmere::kResultStoreError)
        std::abort();
    return 0;
}
