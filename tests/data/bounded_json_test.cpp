// The bounded JSON reader every service reply goes through: what it refuses,
// and that what it accepts is what the plain parser builds.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "boundedjson/BoundedJson.h"

using DataNS::JsonVerdict;

namespace
{
// Arrays nested `depth` deep, closed or left open.
std::string Nested(size_t depth, bool closed = true)
{
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : std::string());
}

// Objects nested `depth` deep: {"a":{"a":...{}}}.
std::string NestedObjects(size_t depth)
{
    std::string text;
    for (size_t i = 1; i < depth; ++i) text += R"({"a":)";
    return text + "{}" + std::string(depth - 1, '}');
}

// A document of exactly `size` bytes: one string member.
std::string OfSize(size_t size)
{
    const std::string head = R"({"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

struct Case
{
    const char* name;
    std::string text;
    JsonVerdict check;  // CheckJson
    JsonVerdict parse;  // ParseBoundedJson
    bool outOfBounds;   // refused for its size or nesting, not its syntax
};

std::vector<Case> Cases()
{
    const JsonVerdict ok = JsonVerdict::Ok, bad = JsonVerdict::Malformed, deep = JsonVerdict::TooDeep,
                      large = JsonVerdict::TooLarge;
    return {
        {"flat reply", R"({"a":[1,-2,3.5,"x",true,null,{"b":{}}]})", ok, ok, false},
        {"arrays at the bound", Nested(DataNS::kMaxJsonDepth), ok, ok, false},
        {"arrays one past", Nested(DataNS::kMaxJsonDepth + 1), deep, deep, true},
        {"objects at the bound", NestedObjects(DataNS::kMaxJsonDepth), ok, ok, false},
        {"objects one past", NestedObjects(DataNS::kMaxJsonDepth + 1), deep, deep, true},
        {"300000 arrays", Nested(300000), deep, deep, true},
        {"300000 open arrays", Nested(300000, false), deep, deep, true},
        {"deep inside a member", R"({"banners":[],"x":)" + Nested(100000) + "}", deep, deep, true},
        {"syntax error before the depth", "[x" + Nested(100000), bad, bad, false},
        {"cut", R"({"a":[1,)", bad, bad, false},
        {"two documents", "{} {}", bad, bad, false},
        {"empty", "", bad, bad, false},
        {"size at the bound", OfSize(DataNS::kMaxJsonBytes), ok, ok, false},
        {"one byte past", OfSize(DataNS::kMaxJsonBytes + 1), large, large, true},
        // Numbers are text to the check, but one past a double's range is no number.
        {"number past a double", "[1e400]", bad, bad, false},
        {"number past 64 bits", "[18446744073709551616]", ok, ok, false},
    };
}
}  // namespace

TEST(BoundedJson, VerdictTable)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.check, DataNS::CheckJson(c.text));
        rapidjson::Document document;
        document.SetObject();
        EXPECT_EQ(c.parse, DataNS::ParseBoundedJson(c.text, document));
        if (c.parse != JsonVerdict::Ok)
        {
            EXPECT_TRUE(document.IsNull());
        }
        EXPECT_EQ(c.outOfBounds, DataNS::BreaksBounds(c.check));
        EXPECT_EQ(c.outOfBounds, DataNS::BreaksBounds(c.parse));
    }
}

TEST(BoundedJson, AcceptedDocumentIsWhatThePlainParserBuilds)
{
    for (const Case& c : Cases())
    {
        if (c.parse != JsonVerdict::Ok)
            continue;
        SCOPED_TRACE(c.name);
        rapidjson::Document bounded;
        ASSERT_EQ(JsonVerdict::Ok, DataNS::ParseBoundedJson(c.text, bounded));
        rapidjson::Document plain;
        plain.Parse(c.text.c_str(), c.text.size());
        ASSERT_FALSE(plain.HasParseError());
        EXPECT_TRUE(bounded == plain);
    }
}
