// The file store's JSON replies as the three readers take them: what each
// accepts, and that a reply nested far deeper than any the store sends, yet
// within the connection's 64 KiB reply cap, is refused as a bad reply (the
// reader must not recurse once per level of it).
#include "dunmerelib/http/StoreReply.h"

#include <gtest/gtest.h>

#include <string>

#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/http/Connection.h"

using namespace Dunmere;

namespace
{
// `depth` open brackets and nothing else, or closed again.
std::string Brackets(std::size_t depth, bool closed)
{
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : std::string());
}

// {"a":{"a":... `depth` deep, never closed.
std::string OpenObjects(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text;
}

// `member` holding arrays nested `depth` deep, inside an otherwise good reply.
std::string DeepMember(const std::string& good, const std::string& member, std::size_t depth)
{
    return good.substr(0, good.size() - 1) + ",\"" + member + "\":" + Brackets(depth, true) + "}";
}

struct ReplyCase
{
    const char* what;
    std::string body;
    int error;  // ParseErrorReply
    int name;   // ParseFileNameReply
    int query;  // ParseQueryReply
};
}  // namespace

TEST(StoreReply, EachReaderAcceptsItsReplyAndRefusesDeepOnesAsBadReplies)
{
    const std::string error = R"({"ErrorCode":"1","ErrorStr":"disk full"})";
    const std::string name = R"({"FileName":"abc-1.bin"})";
    const std::string query = R"({"RequestID":"r7","FileName":"abc-1.bin","FileExist":true})";
    const std::size_t cap = Connection::kMaxReplyBytes;
    const int bad = kResultBadReply;
    const ReplyCase cases[] = {
        {"error reply", error, kResultStoreError, bad, bad},
        {"name reply", name, bad, kResultOk, bad},
        // A query reply names the file too.
        {"query reply", query, bad, kResultOk, 1},
        {"query reply, not stored yet", R"({"RequestID":"r7","FileName":"abc-1.bin","FileExist":false})", bad,
         kResultOk, 0},
        {"every member at once",
         R"({"ErrorCode":"1","ErrorStr":"x","RequestID":"r7","FileName":"abc-1.bin","FileExist":false})",
         kResultStoreError, kResultOk, 0},
        {"extra member nested a little", DeepMember(query, "Extra", 8), bad, kResultOk, 1},
        {"extra member nested a little (name)", DeepMember(name, "Extra", 8), bad, kResultOk, bad},
        // Deep, but no larger than the connection lets a reply be.
        {"open brackets filling the cap", Brackets(cap, false), bad, bad, bad},
        {"30000 closed brackets", Brackets(30000, true), bad, bad, bad},
        {"deep extra member (error)", DeepMember(error, "Extra", 30000), bad, bad, bad},
        {"deep extra member (name)", DeepMember(name, "Extra", 30000), bad, bad, bad},
        {"deep extra member (query)", DeepMember(query, "Extra", 30000), bad, bad, bad},
        {"open objects filling the cap", OpenObjects(cap / 5), bad, bad, bad},
    };
    for (const ReplyCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.body.size(), cap);
        EXPECT_EQ(ParseErrorReply(c.body), c.error);
        std::string fileName = "kept";
        EXPECT_EQ(ParseFileNameReply(c.body, fileName), c.name);
        EXPECT_EQ(fileName, c.name == kResultOk ? "abc-1.bin" : "kept")
            << "a refused reply leaves the name alone";
        std::string ticket = "kept";
        std::string queried = "kept";
        EXPECT_EQ(ParseQueryReply(c.body, ticket, queried), c.query);
        EXPECT_EQ(ticket, c.query >= 0 ? "r7" : "kept");
    }
}
