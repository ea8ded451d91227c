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

// A document and what both readers, the check and the parse, must say of it.
struct Case
{
    const char* document;
    std::string text;
    JsonVerdict verdict;
};

std::vector<Case> Cases()
{
    const JsonVerdict ok = JsonVerdict::Ok, malformed = JsonVerdict::Malformed, tooDeep = JsonVerdict::TooDeep,
                      tooLarge = JsonVerdict::TooLarge;
    return {
        {"a flat reply of every kind of value", R"({"a":[1,-2,3.5,"x",true,null,{"b":{}}]})", ok},
        {"arrays nested exactly as deep as allowed", Nested(DataNS::kMaxJsonDepth), ok},
        {"arrays nested one level too deep", Nested(DataNS::kMaxJsonDepth + 1), tooDeep},
        {"objects nested exactly as deep as allowed", NestedObjects(DataNS::kMaxJsonDepth), ok},
        {"objects nested one level too deep", NestedObjects(DataNS::kMaxJsonDepth + 1), tooDeep},
        {"300,000 closed arrays", Nested(300000), tooDeep},
        {"300,000 arrays never closed", Nested(300000, false), tooDeep},
        {"a well-formed reply with a member nested 100,000 deep",
         R"({"banners":[],"x":)" + Nested(100000) + "}", tooDeep},
        // The syntax error comes before the nesting gets too deep: malformed.
        {"a syntax error followed by 100,000 arrays", "[x" + Nested(100000), malformed},
        {"a reply cut in the middle", R"({"a":[1,)", malformed},
        {"two documents one after the other", "{} {}", malformed},
        {"nothing at all", "", malformed},
        {"a reply exactly as long as allowed", OfSize(DataNS::kMaxJsonBytes), ok},
        {"a reply one byte too long", OfSize(DataNS::kMaxJsonBytes + 1), tooLarge},
        // Numbers are text to the check, but one past a double's range is no number.
        {"a number past a double's range", "[1e400]", malformed},
        {"a whole number past 64 bits, within a double's range", "[18446744073709551616]", ok},
    };
}
}  // namespace

TEST(BoundedJson, BothReadersGiveEachDocumentItsVerdict)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(c.verdict, DataNS::CheckJson(c.text));
        rapidjson::Document document;
        document.SetObject();
        EXPECT_EQ(c.verdict, DataNS::ParseBoundedJson(c.text, document));
        if (c.verdict != JsonVerdict::Ok)
        {
            EXPECT_TRUE(document.IsNull()) << "a refused document leaves nothing built";
        }
    }
}

TEST(BoundedJson, AcceptedDocumentIsWhatThePlainParserBuilds)
{
    for (const Case& c : Cases())
    {
        if (c.verdict != JsonVerdict::Ok)
            continue;
        SCOPED_TRACE(c.document);
        rapidjson::Document bounded;
        ASSERT_EQ(JsonVerdict::Ok, DataNS::ParseBoundedJson(c.text, bounded));
        rapidjson::Document plain;
        plain.Parse(c.text.c_str(), c.text.size());
        ASSERT_FALSE(plain.HasParseError());
        EXPECT_TRUE(bounded == plain);
    }
}
