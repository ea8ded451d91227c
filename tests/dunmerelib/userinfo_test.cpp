// The sender record and the creation checks of an uploader's or downloader's
// connections, with the process-wide failure text.
#include <gtest/gtest.h>

#include <thread>

#include "DunmereTestSupport.h"
#include "dunmerelib/Errors.h"
#include "dunmerelib/Types.h"
#include "dunmerelib/http/MakeConnections.h"

using namespace Dunmere;

// A text of exactly kMaxText characters is still accepted, a copy keeps every field, and null text
// pointers are allowed.
TEST(UserInfo, KeepsTextsUpTo1023Characters)
{
    const std::string longest(UserInfo::kMaxText, 't');
    UserInfo user(110012, longest.c_str(), "test", 5, "0", "pc");
    ASSERT_TRUE(user.IsValid());
    EXPECT_EQ(user.Sender(), 110012u);
    EXPECT_EQ(user.Os(), 5u);
    EXPECT_EQ(user.Token(), longest);
    EXPECT_EQ(user.App(), "test");
    EXPECT_EQ(user.Version(), "0");
    EXPECT_EQ(user.Model(), "pc");

    UserInfo copy = user;
    EXPECT_EQ(copy.Token(), longest);
    EXPECT_EQ(copy.Sender(), 110012u);

    // Null text pointers read back as empty strings and do not make the record invalid.
    UserInfo nulls(7, nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(nulls.IsValid());
    EXPECT_EQ(nulls.Token(), "");
}

TEST(UserInfo, RefusesLongerTexts)
{
    const std::string tooLong(UserInfo::kMaxText + 1, 'x');
    const char* fields[4] = {"a", "b", "c", "d"};
    // The over-long text goes into each of the four text arguments in turn while the others stay
    // short, so any single one is enough to refuse the record.
    for (int i = 0; i < 4; ++i)
    {
        const char* texts[4] = {fields[0], fields[1], fields[2], fields[3]};
        texts[i] = tooLong.c_str();
        UserInfo user(42, texts[0], texts[1], 3, texts[2], texts[3]);
        EXPECT_FALSE(user.IsValid()) << "field " << i;
        // A refused record keeps none of its input: the sender reads 0 although 42 was passed, and
        // every text reads empty.
        EXPECT_EQ(user.Sender(), 0u);
        EXPECT_EQ(user.Token(), "");
        EXPECT_EQ(user.App(), "");
    }
}

TEST(MakeConnections, CreationFailuresAndLastError)
{
    corvane::test::QuietCallback callback;
    std::vector<std::shared_ptr<Connection>> connections;
    const UserInfo good(110012, "demoBadge", "test", 5, "0", "pc");

    // A default-built record fails the user check, and a failed call leaves the output vector
    // empty.
    EXPECT_FALSE(MakeConnections(UserInfo(), "http://127.0.0.1:1/", &callback, 5, connections));
    EXPECT_STREQ(GetLastError(), "Invalid User Info!");
    EXPECT_TRUE(connections.empty());

    const std::string tooLong(UserInfo::kMaxText + 1, 'x');
    EXPECT_FALSE(MakeConnections(UserInfo(1, tooLong.c_str(), "", 0, "", ""), "http://127.0.0.1:1/",
                                 &callback, 1, connections));
    EXPECT_STREQ(GetLastError(), "Invalid User Info!");

    // Zero and negative counts are both refused, with the same text.
    for (int count : {0, -3})
    {
        EXPECT_FALSE(MakeConnections(good, "http://127.0.0.1:1/", &callback, count, connections));
        EXPECT_STREQ(GetLastError(), "count should be larger than 0");
    }

    ASSERT_TRUE(MakeConnections(good, "http://127.0.0.1:1/", &callback, 5, connections));
    EXPECT_EQ(connections.size(), 5u);
    // Each connection is its own object, not one pointer repeated five times.
    EXPECT_NE(connections[0], connections[1]);
    // The failure text is sticky, so callers must test the return value before reading it.
    EXPECT_STREQ(GetLastError(), "count should be larger than 0") << "a success does not clear the text";
}

TEST(MakeConnections, LastErrorIsSafeAcrossThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [t]
            {
                std::vector<std::shared_ptr<Connection>> connections;
                for (int i = 0; i < 200; ++i)
                {
                    // Even threads fail on the user record; odd threads pass a valid record with
                    // empty texts and fail on the zero count.
                    if (t % 2 == 0)
                        MakeConnections(UserInfo(), "", nullptr, 1, connections);
                    else
                        MakeConnections(UserInfo(1, "", "", 0, "", ""), "", nullptr, 0, connections);
                    // Whether the text is per thread or shared, each read must be one whole
                    // message and never a torn mix of the two.
                    const std::string text = GetLastError();
                    EXPECT_TRUE(text == "Invalid User Info!" || text == "count should be larger than 0")
                        << text;
                }
            });
    }
    for (std::thread& thread : threads) thread.join();
}
