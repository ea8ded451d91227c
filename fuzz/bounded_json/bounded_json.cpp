// The bounded JSON reader every service reply goes through, checked against
// the plain (iterative) parser as reference: a text within the bounds gives
// the reference's document, a refused one is past a bound or malformed for
// the reference too, and the check alone agrees with the parse.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boundedjson/BoundedJson.h"

namespace
{
// The deepest nesting of arrays and objects, walked without recursion.
unsigned Depth(const rapidjson::Value& root)
{
    unsigned deepest = 0;
    std::vector<std::pair<const rapidjson::Value*, unsigned>> pending{{&root, 0u}};
    while (!pending.empty())
    {
        const auto [value, above] = pending.back();
        pending.pop_back();
        if (value->IsArray())
        {
            deepest = std::max(deepest, above + 1);
            for (const auto& element : value->GetArray()) pending.emplace_back(&element, above + 1);
        }
        else if (value->IsObject())
        {
            deepest = std::max(deepest, above + 1);
            for (const auto& member : value->GetObject()) pending.emplace_back(&member.value, above + 1);
        }
    }
    return deepest;
}
// The document written out member by member in order: equal texts are equal
// documents, also with repeated member names (where comparing values looks a
// member up by its name and finds the first).
std::string Written(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rapidjson::Document bounded;
    const DataNS::JsonVerdict verdict = DataNS::ParseBoundedJson(text, bounded);
    const DataNS::JsonVerdict check = DataNS::CheckJson(text);

    rapidjson::Document plain;
    plain.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    const bool plainOk = !plain.HasParseError();
    const bool withinDepth = plainOk && Depth(plain) <= DataNS::kMaxJsonDepth;

    switch (verdict)
    {
    case DataNS::JsonVerdict::Ok:
        if (!withinDepth || check != DataNS::JsonVerdict::Ok || Written(bounded) != Written(plain))
            std::abort();
        break;
    case DataNS::JsonVerdict::TooLarge:
        if (size <= DataNS::kMaxJsonBytes || check != DataNS::JsonVerdict::TooLarge)
            std::abort();
        break;
    case DataNS::JsonVerdict::TooDeep:
        if (withinDepth || check != DataNS::JsonVerdict::TooDeep || !bounded.IsNull())
            std::abort();
        break;
    case DataNS::JsonVerdict::Malformed:
        // The check takes numbers as text, so it may read on past a number the
        // document cannot hold (past a double) and even find the depth bound there.
        if (plainOk || !bounded.IsNull() || check == DataNS::JsonVerdict::TooLarge)
            std::abort();
        break;
    }
    return 0;
}
