// The parse and serialise rules that the network layer, the managers and the
// record files rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "AuthS2CProtocol.pb.h"
#include "ClientConfigProtocol.pb.h"
#include "WireBytes.h"
#include "ZVLAuthC2SProtocol.pb.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "ZVLChannelC2SProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"

using ApiTest::Bytes;
using ApiTest::Hex;

namespace
{

// Built during static initialisation of this program: the message classes
// must already be usable then, because the program's process-wide objects
// keep and build messages before main.
struct StaticUse
{
    std::string bytes;
    std::string descriptorName;
    StaticUse()
    {
        ZVLChn::C2S::BroadcastRequest req;
        req.set_command(10001);
        // Command 10001 encodes as key 0x08 (field 1, varint) followed by the varint 0x91 0x4E:
        // 10001 = 78*128 + 17, so 17|0x80 then 78.
        bytes = req.SerializePartialAsString();
        descriptorName = ZVLChn::S2C::ChannelUserInfo::descriptor()->full_name();
    }
};
// A namespace-scope const, so StaticUse runs during this program's static initialisation, before
// any test starts.
const StaticUse g_staticUse;

template <typename M>
bool Parse(M& m, const std::string& bytes)
{
    // ParseFromArray takes an int length, hence the cast; it returns false on bad bytes or on
    // missing required fields.
    return m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(WireRules, ClassesAreUsableDuringStaticInitialisation)
{
    EXPECT_EQ(Hex(Bytes({0x08, 0x91, 0x4E})), Hex(g_staticUse.bytes));
    EXPECT_EQ("ZVLChn.S2C.ChannelUserInfo", g_staticUse.descriptorName);
}

TEST(WireRules, MissingNestedRequiredFieldFailsAndKeepsWhatWasRead)
{
    // LoginUserInfo whose MyInfo lacks Icon (7), followed by ServerTime.
    Auth::S2C::LoginUserInfo full;
    full.mutable_myinfo()->set_userid(5);
    full.mutable_myinfo()->set_name("n");
    full.set_servertime(77);
    full.set_country("TH");
    const std::string bytes = full.SerializePartialAsString();

    Auth::S2C::LoginUserInfo reply;
    // Parsing fails because the nested MyInfo lacks its required Icon, yet every field read before
    // and after it stays set in reply, as the checks below show.
    EXPECT_FALSE(Parse(reply, bytes));
    EXPECT_EQ(5, reply.myinfo().userid());
    EXPECT_EQ("n", reply.myinfo().name());
    EXPECT_EQ(77, reply.servertime());
    EXPECT_EQ("TH", reply.country());

    full.mutable_myinfo()->set_icon(1);
    // The same reply object parses again: a parse starts from a cleared message, and with Icon set
    // it succeeds.
    EXPECT_TRUE(Parse(reply, full.SerializePartialAsString()));
}

TEST(WireRules, RequiredFieldsCountInsideEveryPresentSubMessage)
{
    // JoinChannelResult with a complete join but VoiceInfo without Quality.
    ZVLChn::S2C::JoinChannelResult result;
    result.set_channelid(9);
    result.set_udptoken("u");
    // A required field set to zero still counts as present.
    result.mutable_joinsubchannelresult()->set_subchannelid(0);
    result.mutable_joinsubchannelresult()->mutable_userinfo()->set_userid(1);
    result.mutable_joinsubchannelresult()->mutable_userinfo()->set_name("a");
    ZVLChn::S2C::JoinChannelResult parsed;
    EXPECT_TRUE(Parse(parsed, result.SerializePartialAsString()));

    // Touching only PacketTime creates a VoiceInfo that lacks its required Quality, and that
    // single missing field makes the whole result fail to parse.
    result.mutable_voiceinfo()->set_packettime(20);
    EXPECT_FALSE(Parse(parsed, result.SerializePartialAsString()));

    // One channel entry without TcpPort spoils the whole list.
    ZVLAuth::S2C::ChannelsReply list;
    list.set_type(512);
    auto* good = list.add_channels();
    good->set_channelid(1);
    good->set_type(0);
    good->set_tcpip("127.0.0.1");
    good->set_tcpport(1);
    *list.add_channels() = *good;
    ZVLAuth::S2C::ChannelsReply parsedList;
    EXPECT_TRUE(Parse(parsedList, list.SerializePartialAsString()));
    list.mutable_channels(1)->clear_tcpport();
    EXPECT_FALSE(Parse(parsedList, list.SerializePartialAsString()));

    // MicQueueInfo requires Options even though no field inside is required.
    ZVLChn::S2C::MicQueueInfo queue;
    queue.set_subchannelid(1);
    queue.set_mictime(0);
    ZVLChn::S2C::MicQueueInfo parsedQueue;
    EXPECT_FALSE(Parse(parsedQueue, queue.SerializePartialAsString()));
    // mutable_options creates an empty Options sub-message, which is enough to make it present.
    queue.mutable_options();
    EXPECT_TRUE(Parse(parsedQueue, queue.SerializePartialAsString()));
    // With no fields on the wire, the getters return declared defaults: CanQueue and CanMic true,
    // MicQueueSpeakSize 1.
    EXPECT_TRUE(parsedQueue.options().canqueue());
    EXPECT_TRUE(parsedQueue.options().canmic());
    EXPECT_EQ(1, parsedQueue.options().micqueuespeaksize());
}

TEST(WireRules, UndeclaredFieldsSurviveRoundTripCopyAndClear)
{
    // BubbleInfo id 3, then undeclared field 9 (varint 300) and field 40
    // (length-delimited), and field 1 again with the wrong wire type.
    const std::string bytes =
        Bytes({0x08, 0x03, 0x48, 0xAC, 0x02, 0xC2, 0x02, 0x02, 'o', 'k', 0x0D, 1, 2, 3, 4});
    P::Common::BubbleInfo bubble;
    ASSERT_TRUE(Parse(bubble, bytes));
    EXPECT_EQ(3u, bubble.id());
    // Key 0x48 is field 9 varint (300 = 0xAC 0x02), 0xC2 0x02 is key 322 = field 40
    // length-delimited, and 0x0D is field 1 as fixed32; all are kept in the order read, so the
    // output matches the input byte for byte.
    EXPECT_EQ(Hex(bytes), Hex(bubble.SerializePartialAsString()));

    P::Common::BubbleInfo copy;
    copy.CopyFrom(bubble);
    EXPECT_EQ(Hex(bytes), Hex(copy.SerializePartialAsString()));
    P::Common::BubbleInfo constructed(bubble);
    EXPECT_EQ(Hex(bytes), Hex(constructed.SerializePartialAsString()));

    // Self-assignment through CopyFrom must leave the message intact, unknown fields included.
    copy.CopyFrom(copy);  // copying onto itself changes nothing
    EXPECT_EQ(Hex(bytes), Hex(copy.SerializePartialAsString()));

    copy.Clear();
    // Clear also drops the retained unknown fields, so nothing is left to write.
    EXPECT_EQ(0u, copy.ByteSizeLong());
}

TEST(WireRules, UnknownEnumNumberLeavesFieldUnsetAndIsWrittenBack)
{
    // GiftId 9 is not a GiftType value.
    const std::string gift = Bytes({0x08, 0x09, 0x10, 0x02});
    ZVLChn::S2C::SendGiftResponse response;
    ASSERT_TRUE(Parse(response, gift));
    // Value 9 is kept aside as an unknown field; the getter falls back to the enum's default
    // GIFT_FLOWER.
    EXPECT_FALSE(response.has_giftid());
    EXPECT_EQ(P::Common::GIFT_FLOWER, response.giftid());
    EXPECT_FALSE(response.has_currency());
    EXPECT_EQ(P::Common::CURRENCY_NONE, response.currency());
    // Bytes 0x10 0x02 are field 2 with value 2.
    EXPECT_EQ(2u, response.quantity());
    // Unknown enum numbers go after the declared fields.
    EXPECT_EQ(Hex(Bytes({0x10, 0x02, 0x08, 0x09})), Hex(response.SerializePartialAsString()));

    // For a required enum the message then lacks that field.
    ZVLChn::S2C::JoinErrorInfo error;
    // Field 1 holding unknown value 9 leaves the required Error missing, so the parse fails; value
    // 4 is DuplicateLogin and succeeds.
    EXPECT_FALSE(Parse(error, Bytes({0x08, 0x09, 0x10, 0x01})));
    EXPECT_TRUE(Parse(error, Bytes({0x08, 0x04, 0x10, 0x01})));
    EXPECT_EQ(ZVLChn::S2C::JoinErrorInfo::DuplicateLogin, error.error());

    ZVLChn::S2C::BanUserResult ban;
    // Fields 1 and 2 alone are not enough; adding field 3 (0x18 0x01) completes the message.
    EXPECT_FALSE(Parse(ban, Bytes({0x08, 0x05, 0x10, 0x01})));
    EXPECT_TRUE(Parse(ban, Bytes({0x08, 0x05, 0x10, 0x01, 0x18, 0x01})));
    EXPECT_EQ(ZVLChn::S2C::BanUserResult::SUCCESS, ban.result());
}

TEST(WireRules, AllUnsetMessageHasSizeZeroButReadsItsDefaults)
{
    P::Common::FontStyleInfo font;
    // Unset fields are never written even though their getters return the declared defaults, such
    // as Tahoma and 13.
    EXPECT_EQ(0u, font.ByteSizeLong());
    EXPECT_EQ("Tahoma", font.fontname());
    EXPECT_FALSE(font.bold());
    EXPECT_EQ(13, font.fontsize());
    EXPECT_TRUE(font.SerializePartialAsString().empty());

    ZVLChn::S2C::ChannelVoiceInfo voice;
    EXPECT_EQ(1, voice.quality());
    EXPECT_EQ(40, voice.packettime());
    ZVLChn::C2S::KickUser kick;
    EXPECT_EQ(0, kick.subchannelid());
    EXPECT_EQ(5, kick.duration());
    ZVLChn::S2C::ChannelUserInfo user;
    EXPECT_FALSE(user.issinger());
    EXPECT_EQ(0u, user.ByteSizeLong());

    // A required field set to its default is still present on the wire.
    kick.set_duration(5);
    // Key 0x18 is field 3 as a varint, followed by the value 5.
    EXPECT_EQ(Hex(Bytes({0x18, 0x05})), Hex(kick.SerializePartialAsString()));
}

TEST(WireRules, PartialSerialisationWritesWhatIsSetAndItsParseFails)
{
    ZVLChn::C2S::BanUser ban;  // Reason, Duration and BanType left unset
    ban.set_userid(8);
    EXPECT_FALSE(ban.IsInitialized());
    std::string out;
    // Partial serialisation succeeds even though IsInitialized is false and writes only UserId:
    // key 0x08, value 8.
    ASSERT_TRUE(ban.SerializePartialToString(&out));
    EXPECT_EQ(Hex(Bytes({0x08, 0x08})), Hex(out));

    char buffer[16];
    ASSERT_EQ(2u, ban.ByteSizeLong());
    // The array form fails when the buffer size given is below ByteSizeLong: 2 bytes fit, 1 does
    // not.
    EXPECT_TRUE(ban.SerializePartialToArray(buffer, 2));
    EXPECT_FALSE(ban.SerializePartialToArray(buffer, 1));

    ZVLChn::C2S::BanUser back;
    // The parse fails on the missing required fields, but UserId is still read.
    EXPECT_FALSE(back.ParseFromString(out));
    EXPECT_EQ(8, back.userid());
}

TEST(WireRules, ZeroBytesParseOnlyWithoutRequiredFields)
{
    ZVLChn::S2C::UnBanUserResult unban;
    // Empty input is a valid encoding of an all-unset message, so it parses when nothing is
    // required and fails for FollowUserNotifyResponse.
    EXPECT_TRUE(unban.ParseFromArray("", 0));
    EXPECT_FALSE(unban.has_userid());
    ZVLChn::S2C::FollowUserNotifyResponse follow;
    EXPECT_FALSE(follow.ParseFromArray("", 0));
}

TEST(WireRules, ParseClearsFirstAndRejectsTrailingJunk)
{
    P::Common::BubbleInfo bubble;
    bubble.set_start_time(5);
    // The earlier start_time is dropped because parsing clears the message first.
    ASSERT_TRUE(Parse(bubble, Bytes({0x08, 0x02})));
    EXPECT_FALSE(bubble.has_start_time());

    // Each case starts valid or empty and then breaks: field number 0 is not allowed, 0x0C is
    // field 1 end-group with no group open, 0x22 claims five bytes of field 4 but gives one, and
    // 0x80 sets the continuation bit with nothing after it.
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"zero byte where a key starts", Bytes({0x08, 0x02, 0x00})},
        {"end-group key", Bytes({0x08, 0x02, 0x0C})},
        {"length past the end", Bytes({0x22, 0x05, 'a'})},
        {"varint cut short", Bytes({0x08, 0x80})},
    };
    for (const Case& c : cases)
    {
        P::Common::BubbleInfo b;
        EXPECT_FALSE(Parse(b, c.bytes)) << c.name;
    }
}

TEST(WireRules, RepeatedInt32ReadsPackedAndUnpackedWritesUnpacked)
{
    // Elements 7, -1 and 300 after the other fields each message requires.
    const std::string elems =
        Bytes({0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xAC, 0x02});
    auto unpacked = [&](int key)
    {
        // The unpacked form repeats the varint key before each element.
        return Bytes({key}) + Bytes({0x07}) + Bytes({key}) +
               Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}) + Bytes({key, 0xAC, 0x02});
    };
    // The packed form is one length-delimited key, the 13-byte length, then the elements back to
    // back.
    auto packed = [&](int key) { return Bytes({key, static_cast<int>(elems.size())}) + elems; };

    struct Case
    {
        const char* name;
        std::string prefix;
        int varintKey;
        int packedKey;
        std::function<std::vector<int32_t>(const std::string&, std::string&, bool&)> run;
    };
    // Each runner holds its own copy of the message in a mutable lambda; ParseFromString clears
    // it, so reuse across both bodies is harmless.
    auto runner = [](auto msg, auto field)
    {
        return [msg, field](const std::string& in, std::string& out, bool& ok) mutable
        {
            ok = msg.ParseFromString(in);
            out = msg.SerializePartialAsString();
            const auto& values = field(msg);
            return std::vector<int32_t>(values.begin(), values.end());
        };
    };
    // Keys are field<<3 with wire type 0 or 2, so 0x10 and 0x12 are field 2; the MicQueueInfo
    // prefix carries an empty Options (0x12 0x00) because that message needs it.
    Case cases[] = {
        {"UserFollowInfoReply.FollowUsers", Bytes({0x08, 0x01}), 0x10, 0x12,
         runner(ZVLAuth::S2C::UserFollowInfoReply(),
                [](const ZVLAuth::S2C::UserFollowInfoReply& m) { return m.followusers(); })},
        {"SubChannelAdminList.SubChannelId", "", 0x08, 0x0A,
         runner(ZVLChn::S2C::SubChannelAdminList(),
                [](const ZVLChn::S2C::SubChannelAdminList& m) { return m.subchannelid(); })},
        {"JoinMicQueue.UserId", Bytes({0x08, 0x01}), 0x10, 0x12,
         runner(ZVLChn::S2C::JoinMicQueue(), [](const ZVLChn::S2C::JoinMicQueue& m) { return m.userid(); })},
        {"MicQueueInfo.UserId", Bytes({0x08, 0x01, 0x12, 0x00, 0x18, 0x00}), 0x20, 0x22,
         runner(ZVLChn::S2C::MicQueueInfo(), [](const ZVLChn::S2C::MicQueueInfo& m) { return m.userid(); })},
    };
    const std::vector<int32_t> want = {7, -1, 300};
    for (Case& c : cases)
    {
        for (const std::string& body : {unpacked(c.varintKey), packed(c.packedKey)})
        {
            std::string out;
            bool ok = false;
            std::vector<int32_t> got = c.run(c.prefix + body, out, ok);
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(want, got) << c.name;
            // Whatever form was read, the output is always the unpacked form.
            EXPECT_EQ(Hex(c.prefix + unpacked(c.varintKey)), Hex(out)) << c.name;
        }
    }
}

TEST(WireRules, NestedRecordsInBytesFields)
{
    P::Common::UserExtraInfo extra;
    auto* badge = extra.add_badges();
    badge->set_title("fan");
    badge->set_level(2);
    badge->set_singer(1234);
    // An empty Bubble sub-message is still written, so it reads back as present without an Id.
    extra.mutable_bubble();  // bubble present without id

    ZVLChn::S2C::ChannelUserInfo user;
    user.set_userid(1);
    user.set_name("a");
    // The extra record travels as opaque bytes inside the outer message and is parsed on its own
    // afterwards.
    user.set_extradata(extra.SerializePartialAsString());
    ZVLChn::S2C::ChannelUserInfo parsedUser;
    ASSERT_TRUE(parsedUser.ParseFromString(user.SerializePartialAsString()));

    P::Common::UserExtraInfo back;
    ASSERT_TRUE(back.ParseFromString(parsedUser.extradata()));
    ASSERT_EQ(1, back.badges_size());
    EXPECT_EQ("fan", back.badges(0).title());
    EXPECT_EQ(1234, back.badges(0).singer());
    EXPECT_TRUE(back.has_bubble());
    EXPECT_FALSE(back.bubble().has_id());
}

TEST(WireRules, MissionCutShortKeepsWhatWasRead)
{
    P::Common::Mission mission;
    auto* daily = mission.mutable_daily_missions();
    daily->mutable_current()->set_item_id(11);
    daily->mutable_current()->set_index(2);
    daily->mutable_current()->set_current(3);
    daily->mutable_current()->set_times(5);
    daily->mutable_next()->set_item_id(12);
    daily->mutable_next()->set_title("next mission title");
    const std::string bytes = mission.SerializePartialAsString();

    // Cut inside the title of next.
    P::Common::Mission cut;
    // Dropping the last four bytes cuts into next's title: the parse fails, but current is kept
    // whole and next is already present.
    EXPECT_FALSE(cut.ParseFromString(bytes.substr(0, bytes.size() - 4)));
    EXPECT_EQ(11, cut.daily_missions().current().item_id());
    EXPECT_EQ(5, cut.daily_missions().current().times());
    EXPECT_TRUE(cut.daily_missions().has_next());
}

TEST(WireRules, ChatItemWithoutContentFailsTheList)
{
    // One item with Format "text" only.
    const std::string bytes = Bytes({0x0A, 0x06, 0x0A, 0x04, 't', 'e', 'x', 't'});
    Auth::Buddy::Common::MultiFormatChatList list;
    EXPECT_FALSE(list.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));

    // Plain text that is no valid list.
    EXPECT_FALSE(list.ParseFromArray("hello", 5));
}

TEST(WireRules, LoginHistoryRecordRoundTrip)
{
    CLIENT::Data::LoginHistory history;
    auto* entry = history.add_user();
    entry->set_accesstoken("token");
    entry->set_name("dummyname");
    entry->set_autologin(true);
    entry->set_timestamp(INT64_C(1700000000));
    entry->set_userid(42);
    const std::string bytes = history.SerializePartialAsString();

    CLIENT::Data::LoginHistory back;
    ASSERT_TRUE(back.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_EQ(1, back.user_size());
    // The copy-constructed entry carries every parsed field.
    CLIENT::Data::LoginHistory_LoginUserInfo saved(back.user(0));
    EXPECT_EQ(42, saved.userid());
    EXPECT_EQ("token", saved.accesstoken());
    EXPECT_EQ(INT64_C(1700000000), saved.timestamp());
    EXPECT_FALSE(saved.has_password());
    EXPECT_FALSE(saved.has_qelcode());

    // An entry without its required Name fails, but the entry is still there.
    history.mutable_user(0)->clear_name();
    // The missing required Name fails the parse, yet the entry and its UserId are still read.
    EXPECT_FALSE(back.ParseFromString(history.SerializePartialAsString()));
    ASSERT_EQ(1, back.user_size());
    EXPECT_EQ(42, back.user(0).userid());
}

TEST(WireRules, CommandNumbersAndAliases)
{
    // These compile-time checks pin command numbers, including pairs of names that share one
    // value.
    static_assert(P::Common::TolvaneLoginCmd == 9 && P::Common::ReplyTolvaneLoginCmd == 9, "");
    static_assert(P::Common::CasdroLoginCmd == 2 && P::Common::LoginUserInfoCmd == 2, "");
    static_assert(P::Common::GetChannelsCmd == 31 && P::Common::CreateChannelCmd == 30, "");
    static_assert(P::Common::GetMyCurrencyCmd == 85 && P::Common::GetFollowSingersCmd == 87, "");
    static_assert(P::Common::JoinChannel_CMD == 1 && P::Common::RecvPublicChat_CMD == 48, "");
    static_assert(P::Common::SendGiftResponse_CMD == 193, "");
    static_assert(P::Common::Connected_CMD == 235 && P::Common::Disconnect_CMD == 236, "");
    static_assert(ZVLAuth::C2S::AllChannel == 47 && ZVLAuth::C2S::LiveShow == 512, "");
    static_assert(ZVLChn::C2S::BanUser::BanById == 1 && ZVLChn::C2S::BanUser_EnumBanType_BanByMac == 4, "");
    // 9 is not a GiftType value, while 1000000 is.
    EXPECT_FALSE(P::Common::GiftType_IsValid(9));
    EXPECT_TRUE(P::Common::GiftType_IsValid(1000000));
}

}  // namespace
