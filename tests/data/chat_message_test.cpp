/*
 * Tests CMultiFormatChatMessage and GetChatDisplayLength against lists built directly with the
 * protobuf MultiFormatChatList. ListBytes writes (format, content) pairs as wire bytes, Items
 * parses bytes through the class under test and reads back every item, and Trimmed chains the two
 * around Serialize with trim, so most cases compare plain pairs going in and coming out. The cases
 * cover trimming by item position, white space that does not depend on the locale, display length
 * for lists and for plain text, lists that cannot be read, and index bounds.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "ZVLCommonBuddyProtocol.pb.h"
#include "src/logic/data/MultiFormatChatMessage.h"

namespace
{
typedef std::pair<std::string, std::string> Item;  // format, content

// SerializePartialAsString does not check that required fields are set, so an item left without
// content can still be written, as the unreadable-list test needs.
std::vector<char> ListBytes(const std::vector<Item>& items)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    for (const Item& i : items)
    {
        auto* item = list.add_chatitems();
        item->set_format(i.first);
        item->set_content(i.second);
    }
    const std::string bytes = list.SerializePartialAsString();
    return std::vector<char>(bytes.begin(), bytes.end());
}

// When parsing fails, the EXPECT_TRUE records the failure but the function still returns whatever
// items it read, so one bad case does not stop the cases after it.
std::vector<Item> Items(const std::vector<char>& bytes)
{
    CMultiFormatChatMessage message;
    EXPECT_TRUE(message.Parse(bytes));
    std::vector<Item> items;
    for (int i = 0; i < message.GetItemCount(); ++i)
    {
        Item item;
        EXPECT_TRUE(message.GetItem(i, item.first, item.second));
        items.push_back(item);
    }
    return items;
}

// The serialised form of `items` after Serialize with trim.
std::vector<char> Trimmed(const std::vector<Item>& items)
{
    // Starts from parsed items rather than AppendText, so that trimming by position can be tried
    // on lists that mix formats.
    CMultiFormatChatMessage message;
    EXPECT_TRUE(message.Parse(ListBytes(items)));
    std::vector<char> out;
    message.Serialize(out, true);
    return out;
}

std::vector<char> Text(const std::string& s)
{
    return std::vector<char>(s.begin(), s.end());
}
}  // namespace

TEST(MultiFormatChat, AppendedTextIsTrimmedOnBothEndsWhenAlone)
{
    CMultiFormatChatMessage message;
    message.AppendText(L"  hi  ");
    std::vector<char> out;
    message.Serialize(out, true);
    EXPECT_EQ((std::vector<Item>{{"text", "hi"}}), Items(out));
    // The length of the trimmed output is the two letters of "hi".
    EXPECT_EQ(2, GetChatDisplayLength(out));

    // Without trim the text goes out as typed, converted to UTF-8.
    CMultiFormatChatMessage raw;
    raw.AppendText(L" \u0e01\u00e0 ");
    // The same out buffer is reused here, so the check passes only if Serialize replaces what the
    // earlier call wrote rather than appending to it.
    raw.Serialize(out, false);
    EXPECT_EQ((std::vector<Item>{{"text", " \xe0\xb8\x81\xc3\xa0 "}}), Items(out));
}

TEST(MultiFormatChat, WhiteSpaceOnlyEmptiesTheListAndLeavesTheOutputAlone)
{
    // ASCII blanks, tab, CR and LF, ideographic and no-break spaces, and the empty string must all
    // trim to nothing.
    const std::wstring blanks[] = {L"   ", L"\t\r\n", L"\u3000\u00a0 ", L""};
    for (const std::wstring& text : blanks)
    {
        CMultiFormatChatMessage message;
        message.AppendText(text);
        std::vector<char> out;
        message.Serialize(out, true);
        EXPECT_TRUE(out.empty());
        // Trimming a lone item to nothing removes the item itself, not just its text, so the count
        // drops to zero.
        EXPECT_EQ(0, message.GetItemCount());
        EXPECT_EQ(0, GetChatDisplayLength(out));
    }
    // An empty list never touches what the buffer held.
    CMultiFormatChatMessage message;
    // With no items, Serialize must leave the caller's bytes as they were, unlike the non-empty
    // case above, which overwrites them.
    std::vector<char> out = {'k', 'e', 'p', 't'};
    message.Serialize(out, false);
    EXPECT_EQ(Text("kept"), out);
}

TEST(MultiFormatChat, TrimFollowsTheItemPositions)
{
    struct Case
    {
        const char* name;
        std::vector<Item> in, out;
    };
    // Trim strips only the left side of the first item and the right side of the last one, and
    // only when they are text. An item that trims to nothing in a longer list stays as an empty
    // item. Multibyte white space is stripped from a lone item but kept at the end of the last
    // item of a longer list.
    const Case cases[] = {
        {"text then eicon: left only", {{"text", "  a  "}, {"eicon", " k "}}, {{"text", "a  "}, {"eicon", " k "}}},
        {"eicon then text: right only", {{"eicon", " k "}, {"text", " x \t"}}, {{"eicon", " k "}, {"text", " x"}}},
        {"middle items untouched",
         {{"text", " a "}, {"text", " b "}, {"text", " c "}},
         {{"text", "a "}, {"text", " b "}, {"text", " c"}}},
        {"lone non-text item untouched", {{"emsp", "  img  "}}, {{"emsp", "  img  "}}},
        {"ideographic and no-break spaces at both ends",
         {{"text", "\xe3\x80\x80\xc2\xa0hi\xe3\x80\x80\xe3\x80\x80\xe3\x80\x80"}},
         {{"text", "hi"}}},
        {"leading white-space item of a longer list stays, emptied",
         {{"text", "  "}, {"eicon", "k"}},
         {{"text", ""}, {"eicon", "k"}}},
        {"last text item ending in an accented letter and a blank",
         {{"eicon", "k"}, {"text", "voil\xc3\xa0 "}},
         {{"eicon", "k"}, {"text", "voil\xc3\xa0"}}},
        {"last item keeps multibyte white space",
         {{"eicon", "k"}, {"text", "x\xc2\xa0"}},
         {{"eicon", "k"}, {"text", "x\xc2\xa0"}}},
        {"white space inside kept", {{"text", " a\xe3\x80\x80 b "}}, {{"text", "a\xe3\x80\x80 b"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, Items(Trimmed(c.in))) << c.name;
}

TEST(MultiFormatChat, TrimDoesNotDependOnTheProcessLocale)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // setlocale may return storage that a later call overwrites, so the name is copied before it
    // switches to C.
    const std::string saved = previous ? previous : "C";
    // With the C locale forced, the trim must still strip the multibyte spaces around "ok" without
    // help from a UTF-8 locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ((std::vector<Item>{{"text", "ok"}}), Items(Trimmed({{"text", "\xc2\xa0ok\xe2\x80\x83"}})));
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(MultiFormatChat, DisplayLengthCountsUtf16UnitsAndOneForAnEmoticon)
{
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        int length;
    };
    // An eicon counts 1 whatever its content. text, emsp and unknown formats count the UTF-16
    // units of their content. Bytes that are not a readable list count as UTF-8 text up to the
    // first NUL. Example: 1 + 5 for the accented word + 1 = 7.
    const Case cases[] = {
        {"two eicons and five letters, one accented",
         ListBytes({{"eicon", "0123456789abcdef"}, {"text", "caf\xc3\xa9s"}, {"eicon", "k"}}), 7},
        {"character outside the basic plane counts 2", ListBytes({{"text", "a\xf0\x9f\x98\x80"}}), 3},
        {"emsp counts its name", ListBytes({{"emsp", "img_12"}}), 6},
        {"unknown format counts as text", ListBytes({{"bold", "\xe0\xb8\x81\xe0\xb8\x82"}}), 2},
        {"plain three-letter word", Text("abc"), 3},
        {"plain text stops at NUL", {'a', 'b', '\0', 'c', 'd'}, 2},
        {"plain text outside the basic plane", Text("\xf0\x9f\x98\x80\xf0\x9f\x98\x80"), 4},
        {"empty bytes", {}, 0},
        {"list without items reads as text", ListBytes({}), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.length, GetChatDisplayLength(c.bytes)) << c.name;
}

TEST(MultiFormatChat, ItemWithoutContentMakesTheListUnreadable)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    list.add_chatitems()->set_format("text");
    const std::string s = list.SerializePartialAsString();
    const std::vector<char> bytes(s.begin(), s.end());

    CMultiFormatChatMessage message;
    // Parse refuses both this list and empty bytes, so GetChatDisplayLength counts the raw bytes
    // as plain text.
    EXPECT_FALSE(message.Parse(bytes));
    EXPECT_FALSE(message.Parse({}));
    // Counted as the plain text of its bytes: 0A 06 0A 04 "text".
    EXPECT_EQ(8, GetChatDisplayLength(bytes));
}

TEST(MultiFormatChat, GetItemOutOfRangeLeavesOutputs)
{
    CMultiFormatChatMessage message;
    message.AppendText(L"one");
    message.AppendText(L"two");
    std::string format = "f", content = "c";
    // Index 2 is one past the last of two items and -1 is below zero. Both return false and write
    // neither output.
    EXPECT_FALSE(message.GetItem(2, format, content));
    EXPECT_FALSE(message.GetItem(-1, format, content));
    EXPECT_EQ("f", format);
    EXPECT_EQ("c", content);
    ASSERT_TRUE(message.GetItem(1, format, content));
    EXPECT_EQ("text", format);
    EXPECT_EQ("two", content);

    // The panel reuses one message: Clear starts the next line afresh.
    message.Clear();
    // Clear drops every item, so the next Serialize holds only the new line.
    EXPECT_EQ(0, message.GetItemCount());
    message.AppendText(L"three");
    std::vector<char> out;
    message.Serialize(out, true);
    EXPECT_EQ((std::vector<Item>{{"text", "three"}}), Items(out));
}
