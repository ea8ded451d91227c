// The frame writer: exact bytes for the frames our peers expect, and the refusal
// of a frame the peer would cut the connection for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RouteTestSupport.h"
#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLChannelC2SProtocol.pb.h"
#include "orl_oauthproxy_cmd.pb.h"
#include "src/logic/network/Packet.h"

namespace
{
using routetest::Bytes;

// A Serialize failure marks the case failed, but the function still returns whatever the vector
// holds, so the comparison also reports.
std::string Frame(const NetNS::CPacket& packet)
{
    std::vector<char> out;
    EXPECT_TRUE(packet.Serialize(out));
    return std::string(out.begin(), out.end());
}

// Frame layout: a four-byte little-endian length, then the command byte, an optional extension
// byte and the body. The length counts everything after itself. For example, the channel request
// has a 14-byte body, so 1 + 14 = 0x0F; the OAuth frame has command + extension + 19 body bytes =
// 21 = 0x15.
TEST(FrameWriter, GoldenFrames)
{
    ZVLChn::C2S::KeepAlive keepAlive;
    // Set even though zero: this keep-alive gets a two-byte body (length 3), while `empty`, with
    // nothing set, gives no body (length 1).
    keepAlive.set_userid(0);

    ZVLChn::C2S::KeepAlive empty;

    ZVLAuth::C2S::ChannelsRequest channels;
    channels.set_type(512);
    channels.set_cursor(0);
    channels.set_region("TH");
    channels.set_clienttype(11);
    channels.set_version(200);

    orl::oauthproxy::cmd::GameOAuth gameOAuth;
    gameOAuth.set_appid(74442);
    gameOAuth.set_redirect_url("qel10088://");
    gameOAuth.set_os_type(1);

    // Required Token unset: what is set still goes out.
    ZVLChn::C2S::JoinChannel partial;
    partial.set_channelid(5);

    struct Case
    {
        const char* name;
        NetNS::CPacket packet;
        std::string expected;
    };
    // A null message and a message with no fields both give the same header-only frame.
    const Case cases[] = {
        {"keep-alive with user 0", NetNS::CPacket(3, &keepAlive), Bytes({0x03, 0, 0, 0, 0x03, 0x08, 0x00})},
        {"message without fields", NetNS::CPacket(9, &empty), Bytes({0x01, 0, 0, 0, 0x09})},
        {"no message at all", NetNS::CPacket(4, nullptr), Bytes({0x01, 0, 0, 0, 0x04})},
        {"channel list request", NetNS::CPacket(31, &channels),
         Bytes({0x0F, 0, 0, 0, 0x1F, 0x08, 0x80, 0x04, 0x10, 0x00, 0x22, 0x02, 'T', 'H', 0x28, 0x0B, 0x30,
                0xC8, 0x01})},
        {"extension byte counted in the length", NetNS::CPacket(0xAB, &gameOAuth, 0x01),
         Bytes({0x15, 0, 0, 0, 0xAB, 0x01, 0x10, 0xCA, 0xC5, 0x04, 0x2A, 0x0B}) + "qel10088://" +
             Bytes({0x30, 0x01})},
        {"extension without a body", NetNS::CPacket(0xAB, nullptr, 0x01), Bytes({0x02, 0, 0, 0, 0xAB, 0x01})},
        {"required field missing", NetNS::CPacket(1, &partial), Bytes({0x03, 0, 0, 0, 0x01, 0x10, 0x05})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Frame(c.packet), c.expected);
    }
}

// Serialize replaces the buffer's contents rather than appending: the 100 'x' bytes are gone.
TEST(FrameWriter, ReplacesWhatTheBufferHeld)
{
    ZVLChn::C2S::KeepAlive keepAlive;
    keepAlive.set_userid(0);
    std::vector<char> out(100, 'x');
    ASSERT_TRUE(NetNS::CPacket(3, &keepAlive).Serialize(out));
    EXPECT_EQ(std::string(out.begin(), out.end()), Bytes({0x03, 0, 0, 0, 0x03, 0x08, 0x00}));
}

// Body bytes for a chat whose frame length field comes out at `lengthField`.
ZVLChn::C2S::PublicChat ChatWithLengthField(size_t lengthField)
{
    ZVLChn::C2S::PublicChat chat;
    // Tag and a three-byte length in front of the bytes, the command byte after the prefix.
    chat.set_message(std::string(lengthField - 1 - 4, 'm'));
    // Worked for 1000000: a 999995-byte message plus tag and a three-byte varint gives a
    // 999999-byte body, plus the command byte. The check catches sizes where the varint length is
    // not three bytes.
    EXPECT_EQ(chat.ByteSizeLong() + 1, lengthField);
    return chat;
}

// 1000000 is the largest length field accepted. The output is 4 + 1000000 bytes; the prefix 40 42
// 0F 00 is 1000000 (0x0F4240) little-endian. The body parses back intact and no error is logged.
TEST(FrameWriter, LongestFrameThePeerAcceptsIsWritten)
{
    routetest::CLogCapture log;
    const ZVLChn::C2S::PublicChat chat = ChatWithLengthField(1000000);
    std::vector<char> out;
    ASSERT_TRUE(NetNS::CPacket(16, &chat).Serialize(out));
    ASSERT_EQ(out.size(), 1000004u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 5), Bytes({0x40, 0x42, 0x0F, 0x00, 0x10}));
    ZVLChn::C2S::PublicChat back;
    ASSERT_TRUE(back.ParseFromArray(out.data() + 5, static_cast<int>(out.size() - 5)));
    EXPECT_EQ(back.message(), chat.message());
    EXPECT_EQ(log.Count("ERROR", ""), 0u);
}

TEST(FrameWriter, LongerFrameIsRefusedWithOneErrorLine)
{
    routetest::CLogCapture log;
    struct Case
    {
        const char* name;
        unsigned char extension;
        size_t lengthField;  // without the extension byte
    };
    // The second row's length of 1000000 plus the extension byte gives 1000001, one past the
    // limit, just like the first row.
    const Case cases[] = {{"one byte too long", 0, 1000001}, {"the extension byte tips it over", 1, 1000000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The capture spans both rows, so each row counts against its own baseline.
        const size_t before = log.Count("ERROR", "Frame too long");
        const ZVLChn::C2S::PublicChat chat = ChatWithLengthField(c.lengthField);
        std::vector<char> out(10, 'x');
        EXPECT_FALSE(NetNS::CPacket(16, &chat, c.extension).Serialize(out));
        // The buffer started with ten 'x' bytes; a refused frame leaves it empty rather than
        // holding stale or partial bytes.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(log.Count("ERROR", "Frame too long"), before + 1);
    }
}
}  // namespace
