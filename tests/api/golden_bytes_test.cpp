// Every byte sequence the protocol fixes for these messages: our encoder must
// produce it, and parsing it must give back an equal message.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AuthC2SProtocol.pb.h"
#include "WireBytes.h"
#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLChannelC2SProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "orl_oauthproxy_cmd.pb.h"

using ApiTest::Bytes;
using ApiTest::Hex;
using google::protobuf::Message;

namespace
{

// One chat item with format "text" and content "hi". PublicChatHi expects ChatLine("hi") to
// produce exactly these bytes, so the two must stay in step.
const std::string kChatHi = Bytes({0x0A, 0x0A, 0x0A, 0x04, 't', 'e', 'x', 't', 0x12, 0x02, 'h', 'i'});

// Serializes a one-item list with format "text"; the partial serializer does not check required
// fields.
std::string ChatLine(const std::string& text)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    auto* item = list.add_chatitems();
    item->set_format("text");
    item->set_content(text);
    std::string out;
    list.SerializePartialToString(&out);
    return out;
}

// The name becomes the parameterized test's suffix, so it must be unique and use only letters,
// digits and underscores.
struct GoldenCase
{
    const char* name;
    // A factory, so each run builds its own fresh message.
    std::function<std::unique_ptr<Message>()> build;
    std::string bytes;
};

std::vector<GoldenCase> Cases()
{
    std::vector<GoldenCase> cases;

    cases.push_back({"ChatLineHi",
                     []
                     {
                         auto m = std::make_unique<Auth::Buddy::Common::MultiFormatChatList>();
                         auto* item = m->add_chatitems();
                         item->set_format("text");
                         item->set_content("hi");
                         return m;
                     },
                     kChatHi});

    cases.push_back(
        {"ChannelsRequestLiveShow",
         []
         {
             auto m = std::make_unique<ZVLAuth::C2S::ChannelsRequest>();
             m->set_type(ZVLAuth::C2S::LiveShow);
             // Under proto2 a field that is set explicitly is encoded even when its value is zero,
             // so this zero appears in the expected bytes.
             m->set_cursor(0);
             m->set_region("TH");
             m->set_clienttype(11);
             m->set_version(200);
             return m;
         },
         Bytes({0x08, 0x80, 0x04, 0x10, 0x00, 0x22, 0x02, 0x54, 0x48, 0x28, 0x0B, 0x30, 0xC8, 0x01})});

    cases.push_back({"UserCurrencyRequestUser7",
                     []
                     {
                         auto m = std::make_unique<ZVLAuth::C2S::UserCurrencyRequest>();
                         m->set_userid(7);
                         m->set_flags(63);
                         return m;
                     },
                     Bytes({0x08, 0x07, 0x10, 0x3F})});

    cases.push_back({"KeepAlive",
                     []
                     {
                         auto m = std::make_unique<ZVLChn::C2S::KeepAlive>();
                         m->set_userid(0);
                         return m;
                     },
                     Bytes({0x08, 0x00})});

    cases.push_back({"BroadcastRequestLeaveOwnChannel",
                     []
                     {
                         auto m = std::make_unique<ZVLChn::C2S::BroadcastRequest>();
                         m->set_command(10001);
                         return m;
                     },
                     Bytes({0x08, 0x91, 0x4E})});

    cases.push_back({"PublicChatHi",
                     []
                     {
                         auto m = std::make_unique<ZVLChn::C2S::PublicChat>();
                         const std::string line = ChatLine("hi");
                         // The same serialized line goes into two fields, so the expected bytes
                         // hold kChatHi twice, each after its own key and length.
                         m->set_message(line);
                         m->set_messagelen(2);
                         m->set_xrwmessage(line);
                         return m;
                     },
                     Bytes({0x0A, 0x0C}) + kChatHi + Bytes({0x18, 0x02, 0x22, 0x0C}) + kChatHi});

    cases.push_back({"GameOAuth",
                     []
                     {
                         auto m = std::make_unique<orl::oauthproxy::cmd::GameOAuth>();
                         m->set_appid(10088);
                         m->set_redirect_url("qel10088://");
                         m->set_os_type(1);
                         return m;
                     },
                     Bytes({0x10, 0xE8, 0x4E, 0x2A, 0x0B}) + "qel10088://" + Bytes({0x30, 0x01})});

    // A negative int32 takes all ten varint bytes.
    cases.push_back({"NegativeInt32",
                     []
                     {
                         auto m = std::make_unique<ZVLChn::C2S::KeepAlive>();
                         m->set_userid(-1);
                         return m;
                     },
                     Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})});

    // BanUser declares BanType (4) second; the wire still follows numbers.
    cases.push_back({"BanUserNumberOrder",
                     []
                     {
                         auto m = std::make_unique<ZVLChn::C2S::BanUser>();
                         m->set_subchannelid(3);
                         // Empty but set: it is still encoded as a key followed by a zero length.
                         m->set_reason("");
                         m->set_duration(0);
                         m->set_bantype(ZVLChn::C2S::BanUser::BanById);
                         m->set_userid(42);
                         return m;
                     },
                     Bytes({0x08, 0x2A, 0x10, 0x00, 0x1A, 0x00, 0x20, 0x01, 0x30, 0x03})});

    // The login of the proxy connection: empty account strings and Language
    // 0 are present; Password (16) takes a two-byte key.
    cases.push_back({"OAuthLoginEmptyAccount",
                     []
                     {
                         Auth::C2S::OAuthRawInfo raw;
                         raw.set_provider("mobile");
                         raw.set_account("");
                         auto m = std::make_unique<Auth::C2S::OAuthLogin>();
                         // The raw info is nested as an opaque bytes field, not as a message
                         // field; ProxyLoginPayloadParsesBackAsRawInfo checks that it parses back.
                         m->set_oauthinfo(raw.SerializePartialAsString());
                         m->set_clienttype(1);
                         m->set_machineid("iPhone");
                         m->set_softwareversion(101);
                         m->set_timestamp(2);
                         m->set_deviceid("TJP-83oa443a");
                         m->set_devicesignature("CorvanePC01");
                         m->set_language(0);
                         m->set_password("");
                         return m;
                     },
                     Bytes({0x0A, 0x0A, 0x0A, 0x06}) + "mobile" + Bytes({0x12, 0x00}) +
                         Bytes({0x20, 0x01, 0x2A, 0x06}) + "iPhone" +
                         Bytes({0x30, 0x65, 0x40, 0x02, 0x4A, 0x0C}) + "TJP-83oa443a" + Bytes({0x6A, 0x0B}) +
                         "CorvanePC01" + Bytes({0x78, 0x00, 0x82, 0x01, 0x00})});

    // Field 16 of an int32 and of a string: two-byte keys.
    cases.push_back({"TwoByteKeys",
                     []
                     {
                         auto m = std::make_unique<ZVLChn::S2C::SendGiftResponse>();
                         m->set_level(3);
                         m->set_requestid(1);
                         return m;
                     },
                     Bytes({0x80, 0x01, 0x03, 0x98, 0x01, 0x01})});

    return cases;
}

// No fixture state; the case comes only from GetParam.
class GoldenBytes : public ::testing::TestWithParam<GoldenCase>
{
};

// Encodes, compares bytes and size, parses the expected bytes, compares messages, then re-encodes
// the parsed message.
TEST_P(GoldenBytes, EncodesAndParsesBack)
{
    const GoldenCase& c = GetParam();
    std::unique_ptr<Message> built = c.build();

    std::string encoded;
    // Partial serialization, so a missing required field would not stop encoding here.
    ASSERT_TRUE(built->SerializePartialToString(&encoded));
    // Compared as hex strings, so a mismatch prints byte by byte.
    EXPECT_EQ(Hex(c.bytes), Hex(encoded));
    // The size computed in advance must agree with the actual encoded length.
    EXPECT_EQ(c.bytes.size(), built->ByteSizeLong());

    // New() gives an empty message of the same concrete type as the built one.
    std::unique_ptr<Message> parsed(built->New());
    // The non-partial parse fails when a required field is absent, so every case must set all of
    // its required fields.
    ASSERT_TRUE(parsed->ParseFromArray(c.bytes.data(), static_cast<int>(c.bytes.size())));
    // Catches a field that the parse drops or reads into the wrong place.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*built, *parsed))
        << parsed->ShortDebugString();
    // Re-encoding the parsed message must reproduce the golden bytes, so encode and parse
    // round-trip.
    EXPECT_EQ(Hex(c.bytes), Hex(parsed->SerializePartialAsString()));
}

// Cases() runs once when tests are registered; each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Api, GoldenBytes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// The nested payload parses back: account stays present although empty, and content, never set,
// stays absent.
TEST(GoldenBytesDetail, ProxyLoginPayloadParsesBackAsRawInfo)
{
    Auth::C2S::OAuthRawInfo raw;
    raw.set_provider("mobile");
    raw.set_account("");
    Auth::C2S::OAuthLogin login;
    login.set_oauthinfo(raw.SerializePartialAsString());

    Auth::C2S::OAuthRawInfo back;
    ASSERT_TRUE(back.ParseFromString(login.oauthinfo()));
    EXPECT_EQ("mobile", back.provider());
    // Proto2 keeps presence across the wire, so an empty string that was set still reads back as
    // set.
    EXPECT_TRUE(back.has_account());
    EXPECT_FALSE(back.has_content());
}

TEST(GoldenBytesDetail, EmptyChatListHasNoBytes)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    // Pre-filled to show that serializing replaces the string's contents rather than appending to
    // them.
    std::string out = "x";
    ASSERT_TRUE(list.SerializePartialToString(&out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
