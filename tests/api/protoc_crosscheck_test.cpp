// Our generated encoder against the protocol compiler's own encoder
// (protoc --encode), on the chat lines the client sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "WireBytes.h"
#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLChannelC2SProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"

using ApiTest::Hex;

namespace
{

// Octal escapes for a text-format string literal.
std::string TextEscape(const std::string& bytes)
{
    // Each byte becomes a backslash and three octal digits, so byte 0xE0 turns into \340; reading
    // through unsigned char keeps bytes above 0x7F from going negative, and buf holds the four
    // characters plus the terminator.
    std::string out;
    char buf[8];
    for (unsigned char c : bytes)
    {
        std::snprintf(buf, sizeof(buf), "\\%03o", c);
        out += buf;
    }
    return out;
}

// Runs protoc --encode on text-format input; returns false when protoc fails.
bool ProtocEncode(const std::string& type, const std::string& protoFile, const std::string& text,
                  std::string& out)
{
    // mkstemp needs a writable array ending in XXXXXX and replaces those characters in place with
    // the unique name it creates.
    char inPath[] = "/tmp/corvane_api_encode_XXXXXX";
    const int fd = mkstemp(inPath);
    if (fd < 0)
        return false;
    // Only the name is needed, so the descriptor is closed and the file is reopened by path below.
    close(fd);
    {
        // The stream is scoped so it is flushed and closed before protoc reads the file.
        std::ofstream in(inPath, std::ios::binary);
        in << text;
    }
    // Every path is wrapped in single quotes for the shell; -I makes the source directory the
    // import root so the .proto file and its imports resolve.
    const std::string cmd = std::string("'") + CORVANE_PROTOC + "' --encode=" + type + " -I'" +
                            CORVANE_API_SOURCE_DIR + "' '" + CORVANE_API_SOURCE_DIR + "/" + protoFile +
                            "' < '" + inPath + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
    {
        // The temporary file is removed on every return path after it was created.
        std::remove(inPath);
        return false;
    }
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    // pclose yields protoc's exit status, which is non-zero when the text or type is rejected;
    // callers turn that into an assertion failure.
    const int status = pclose(pipe);
    std::remove(inPath);
    return status == 0;
}

struct ChatCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> items;  // format, content
};

std::string OurChatList(const ChatCase& c)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    for (const auto& item : c.items)
    {
        auto* added = list.add_chatitems();
        added->set_format(item.first);
        added->set_content(item.second);
    }
    // The partial form writes whatever is set and does not check required fields, matching what
    // protoc encodes from the same text.
    return list.SerializePartialAsString();
}

std::string ChatText(const ChatCase& c)
{
    std::string text;
    for (const auto& item : c.items)
        text += "ChatItems { Format: \"" + TextEscape(item.first) + "\" Content: \"" +
                TextEscape(item.second) + "\" }\n";
    return text;
}

TEST(ProtocCrossCheck, ChatLinesEncodeLikeProtoc)
{
    // The Thai and emoji case carries multi-byte UTF-8; the 300-byte line needs a two-byte length
    // varint (0xAC 0x02).
    const ChatCase cases[] = {
        {"ascii", {{"text", "hi"}}},
        {"thai and emoji",
         {{"text",
           "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 \xF0\x9F\x98\x80"}}},
        {"three items", {{"text", "a"}, {"eicon", "0123456789abcdef0123456789abcdef"}, {"text", "b"}}},
        {"long line", {{"text", std::string(300, 'x')}}},
    };
    for (const ChatCase& c : cases)
    {
        std::string theirs;
        ASSERT_TRUE(ProtocEncode("Auth.Buddy.Common.MultiFormatChatList", "ZVLCommonBuddyProtocol.proto",
                                 ChatText(c), theirs))
            << c.name;
        // Comparing hex strings gives a readable diff when the encodings differ.
        EXPECT_EQ(Hex(theirs), Hex(OurChatList(c))) << c.name;
    }
}

TEST(ProtocCrossCheck, PublicChatAndChannelsRequestEncodeLikeProtoc)
{
    // The serialised chat list is itself used as the bytes value of both Message and XrwMessage.
    const std::string line = OurChatList({"hi", {{"text", "hi"}}});
    ZVLChn::C2S::PublicChat chat;
    chat.set_message(line);
    chat.set_messagelen(2);
    chat.set_xrwmessage(line);
    std::string theirs;
    ASSERT_TRUE(ProtocEncode(
        "ZVLChn.C2S.PublicChat", "ZVLChannelC2SProtocol.proto",
        "Message: \"" + TextEscape(line) + "\" MessageLen: 2 XrwMessage: \"" + TextEscape(line) + "\"",
        theirs));
    EXPECT_EQ(Hex(theirs), Hex(chat.SerializePartialAsString()));

    ZVLAuth::C2S::ChannelsRequest req;
    req.set_type(4);
    req.set_cursor(0);
    req.set_region("TH");
    req.set_clienttype(11);
    req.set_version(200);
    ASSERT_TRUE(ProtocEncode("ZVLAuth.C2S.ChannelsRequest", "ZVLAuthC2SProtocol.proto",
                             "Version: 200 ClientType: 11 Region: \"TH\" Cursor: 0 Type: 4", theirs));
    EXPECT_EQ(Hex(theirs), Hex(req.SerializePartialAsString()));
}

}  // namespace
