/*
 * Tests the wrappers that the data layer puts around protobuf messages. Each wrapper is built from
 * a message, or default-constructed, and its getters fall back to fixed values when fields are
 * absent. Channel fills the id fields that the cover-path rule reads. ExtraData and Badge
 * serialise the UserExtraInfo carried in a user's extradata. SingerScope installs the static
 * singer-id provider that CUserInfoWrapper consults and resets it when it is destroyed, so a later
 * test does not see a singer left set by an earlier one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boundedjson/BoundedJson.h"
#include "src/logic/data/BannedUserWrapper.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/GiftBannerNotifyReplyWrapper.h"
#include "src/logic/data/LoginUserInfoWrapper.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "src/logic/data/UserCurrencyWrapper.h"
#include "src/logic/data/UserInfoWrapper.h"

using namespace DataNS;

namespace
{
typedef CChannelInfoWrapper::Info ChannelInfo;
typedef CUserInfoWrapper::Info UserInfo;

ChannelInfo Channel(uint32_t channelId, uint32_t subChannelId, uint64_t cover)
{
    ChannelInfo info;
    info.set_channelid(channelId);
    info.set_subchannelid(subChannelId);
    info.set_cover(cover);
    return info;
}

// Restores the default singer (none) when a test ends.
struct SingerScope
{
    // The lambda captures the id by value, so the provider stays valid after the constructor
    // returns.
    explicit SingerScope(int singer) { CUserInfoWrapper::SetSingerIdProvider([singer] { return singer; }); }
    // Passing nullptr restores the state without a provider, in which CurrentSingerId reports -1.
    ~SingerScope() { CUserInfoWrapper::SetSingerIdProvider(nullptr); }
};

std::string ExtraData(const std::vector<P::Common::BadgeInfo>& badges, int bubble)
{
    P::Common::UserExtraInfo extra;
    for (const auto& b : badges) *extra.add_badges() = b;
    // A negative bubble leaves the bubble message unset, which gives the extra data without a
    // bubble that several cases need.
    if (bubble >= 0)
        extra.mutable_bubble()->set_id(static_cast<uint32_t>(bubble));
    return extra.SerializePartialAsString();
}

P::Common::BadgeInfo Badge(int singer, const char* title, int level)
{
    P::Common::BadgeInfo b;
    b.set_singer(singer);
    // A null title or a negative level leaves that field unset, to build the incomplete badges
    // used by the singer-badge test.
    if (title)
        b.set_title(title);
    if (level >= 0)
        b.set_level(level);
    return b;
}
}  // namespace

TEST(ChannelInfoWrapper, GettersFallBackWhenFieldsAreAbsent)
{
    // With a default message, string getters give "" and number getters give 0, and
    // GetCoverPicture fails and leaves type as it was.
    const CChannelInfoWrapper empty{ChannelInfo()};
    EXPECT_EQ("", empty.GetTitle());
    EXPECT_EQ(0u, empty.GetCCU());
    EXPECT_EQ("", empty.GetCoverUrl());
    EXPECT_EQ("", empty.GetTcpIP());
    EXPECT_EQ(0u, empty.GetTcpPort());
    EXPECT_EQ(0, empty.GetChannelId());
    EXPECT_EQ(0, empty.GetSubChannelId());
    EXPECT_EQ("", empty.GetLiveUrl());
    int type = -7;
    std::string id = "untouched";
    EXPECT_FALSE(empty.GetCoverPicture(type, id));
    EXPECT_EQ(-7, type);

    ChannelInfo info = Channel(77, 2, 1);
    info.set_title("Night show");
    info.set_ccu(321);
    info.set_coverurl("http://127.0.0.1/c.jpg");
    info.set_tcpip("127.0.0.1");
    info.set_tcpport(18800);
    const CChannelInfoWrapper full(info);
    EXPECT_EQ("Night show", full.GetTitle());
    EXPECT_EQ(321u, full.GetCCU());
    EXPECT_EQ("http://127.0.0.1/c.jpg", full.GetCoverUrl());
    EXPECT_EQ("127.0.0.1", full.GetTcpIP());
    EXPECT_EQ(18800u, full.GetTcpPort());
    EXPECT_EQ(77, full.GetChannelId());
    EXPECT_EQ(2, full.GetSubChannelId());
}

TEST(ChannelInfoWrapper, CoverPathGroupsTheChannelIdFromTheLowestThreeDigits)
{
    struct Case
    {
        uint32_t channel, sub;
        uint64_t cover;
        const char* path;
    };
    // The folders come from groups of three decimal digits, lowest first, one for each group below
    // the highest and written without leading zeros. Then come the channel id and "sub.cover".
    // Example: 2005001 splits into 2|005|001, so the folders are 1 then 5, giving
    // "1/5/2005001/0.42". For 123456, split into 123|456, the only folder is 456. For 999 there is
    // no folder.
    const Case cases[] = {
        {999, 3, 5, "999/3.5"},
        {2005001, 0, 42, "1/5/2005001/0.42"},
        {1000000, 1, 7, "0/0/1000000/1.7"},
        {1000, 0, 0, "0/1000/0.0"},
        {12, 0, 0xFFFFFFFEull, "12/0.-2"},              // low word read as signed
        {12, 4, 0x700000005ull, "12/4.5"},              // high word dropped
        {123456, 9, 0x80000000ull, "456/123456/9.-2147483648"},
    };
    for (const Case& c : cases)
    {
        const CChannelInfoWrapper channel(Channel(c.channel, c.sub, c.cover));
        int type = 0;
        std::string id;
        ASSERT_TRUE(channel.GetCoverPicture(type, id)) << c.path;
        // The numbered cover path always comes with type 3 in these cases.
        EXPECT_EQ(3, type) << c.path;
        EXPECT_EQ(c.path, id);
    }
}

TEST(ChannelInfoWrapper, RoomServiceChannelsUseOnlyTheirCoverUrl)
{
    ChannelInfo info = Channel(2005001, 0, 42);
    info.set_tencentroomid("x");
    info.set_coverurl("http://127.0.0.1/cover/9");
    int type = 0;
    std::string id;
    // With a non-empty room id, the picture is the cover URL with "_300" appended, and the type is
    // 4.
    ASSERT_TRUE(CChannelInfoWrapper(info).GetCoverPicture(type, id));
    EXPECT_EQ(4, type);
    EXPECT_EQ("http://127.0.0.1/cover/9_300", id);

    // No cover URL: no picture, the numbered cover is not tried.
    info.clear_coverurl();
    type = 0;
    // The failed call leaves type at the 0 set just before it.
    EXPECT_FALSE(CChannelInfoWrapper(info).GetCoverPicture(type, id));
    EXPECT_EQ(0, type);

    // An empty room id is no room-service channel.
    info.set_tencentroomid("");
    ASSERT_TRUE(CChannelInfoWrapper(info).GetCoverPicture(type, id));
    EXPECT_EQ(3, type);
    EXPECT_EQ("1/5/2005001/0.42", id);
}

TEST(ChannelInfoWrapper, LiveUrlComesFromTheRoomDataText)
{
    struct Case
    {
        const char* data;
        const char* url;
    };
    // Only a string value under kestova_url in a top-level object counts, and JSON escapes come
    // back as UTF-8. A number, null, a missing key, an array, text that is not JSON, cut text and
    // empty text all give "".
    const Case cases[] = {
        {R"({"kestova_url":"rtmp://127.0.0.1/live/abc","other":1})", "rtmp://127.0.0.1/live/abc"},
        {R"({"kestova_url":"caf\u00e9"})", "caf\xc3\xa9"},
        {R"({"kestova_url":42})", ""},
        {R"({"kestova_url":null})", ""},
        {R"({"url":"rtmp://127.0.0.1/x"})", ""},
        {R"(["kestova_url"])", ""},
        {"not json at all", ""},
        {R"({"kestova_url":"rtmp://127.0.0.1/cut)", ""},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        ChannelInfo info;
        info.set_tencentdata(c.data);
        EXPECT_EQ(c.url, CChannelInfoWrapper(info).GetLiveUrl()) << c.data;
    }
    // Room data nested too deep or too large is not read at all.
    const std::string address = R"({"kestova_url":"rtmp://127.0.0.1/live/abc",)";
    // In both documents the address comes first, so an empty result shows that the bounded check
    // refuses the whole text instead of reading up to the member it needs. The first document
    // nests past kMaxJsonDepth and the second pads past kMaxJsonBytes.
    for (const std::string& data : {address + R"("x":)" + std::string(300000, '[') + std::string(300000, ']') + "}",
                                    address + R"("pad":")" + std::string(kMaxJsonBytes, 'x') + "\"}"})
    {
        ChannelInfo info;
        info.set_tencentdata(data);
        EXPECT_EQ("", CChannelInfoWrapper(info).GetLiveUrl()) << data.size();
    }
}

TEST(UserInfoWrapper, SpendLevelIsClampedToTheLevelPictures)
{
    struct Case
    {
        bool present;
        int level, expected;
    };
    // Levels above 40 become 40, negative levels become 0, and an absent field reads as 0.
    const Case cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 7, 7}, {true, 40, 40},
                          {true, 41, 40}, {true, 57, 40}, {true, -3, 0}};
    for (const Case& c : cases)
    {
        UserInfo info;
        if (c.present)
            info.set_spendlevel(c.level);
        EXPECT_EQ(c.expected, CUserInfoWrapper(info).GetSpendLevel()) << c.level;
    }
}

TEST(UserInfoWrapper, DisplayNamePrefersAPresentNickName)
{
    UserInfo info;
    EXPECT_EQ("", CUserInfoWrapper(info).GetDisplayName());
    info.set_name("login_name");
    EXPECT_EQ("login_name", CUserInfoWrapper(info).GetDisplayName());
    // A nickname that is present wins even when it is empty, so whether the field is set decides,
    // not what it holds.
    info.set_nickname("");
    EXPECT_EQ("", CUserInfoWrapper(info).GetDisplayName());
    info.set_nickname("\xe0\xb8\x81 Nick");
    EXPECT_EQ("\xe0\xb8\x81 Nick", CUserInfoWrapper(info).GetDisplayName());
}

TEST(UserInfoWrapper, ChannelUserAndRankingEntryDefaults)
{
    UserInfo info;
    info.set_userid(31);
    // A value wider than 32 bits checks that GetIcon keeps all 64 bits.
    info.set_icon(0x1234567890ull);
    info.set_iconurl("http://127.0.0.1/a.png");
    const CUserInfoWrapper user(info);
    EXPECT_TRUE(user.IsChannelUser());
    EXPECT_EQ(31, user.GetUserId());
    EXPECT_EQ(0x1234567890ull, user.GetIcon());
    EXPECT_EQ("http://127.0.0.1/a.png", user.GetIconUrl());
    uint64_t bubble = 99;
    // Without extradata, GetBubbleId fails and leaves its out value at 99.
    EXPECT_FALSE(user.GetBubbleId(bubble));
    EXPECT_EQ(99u, bubble);

    // A default-constructed wrapper is not a channel user, and its getters give zero and empty
    // values. Yet its message has name, nickname, userid and spendlevel set, as the has_ checks
    // below show.
    CUserInfoWrapper ranked;
    EXPECT_FALSE(ranked.IsChannelUser());
    EXPECT_EQ(0, ranked.GetUserId());
    EXPECT_EQ(0, ranked.GetSpendLevel());
    EXPECT_EQ(0u, ranked.GetIcon());
    EXPECT_EQ("", ranked.GetIconUrl());
    EXPECT_TRUE(ranked.GetInfo().has_name());
    EXPECT_TRUE(ranked.GetInfo().has_nickname());
    EXPECT_TRUE(ranked.GetInfo().has_userid());
    EXPECT_TRUE(ranked.GetInfo().has_spendlevel());

    ranked.SetUserId(8);
    ranked.SetNickName("Top fan");
    ranked.SetIconUrl("http://127.0.0.1/b.png");
    EXPECT_EQ(8, ranked.GetUserId());
    EXPECT_EQ("Top fan", ranked.GetDisplayName());
    EXPECT_EQ("http://127.0.0.1/b.png", ranked.GetIconUrl());
}

TEST(UserInfoWrapper, ExtraDataGivesBadgesAndBubbleThatCopiesKeep)
{
    UserInfo info;
    info.set_extradata(ExtraData({Badge(5, "other", 1), Badge(9, "first", 3), Badge(9, "second", 4)}, 17));
    const CUserInfoWrapper user(info);
    ASSERT_EQ(3u, user.GetBadges().size());
    uint64_t bubble = 0;
    ASSERT_TRUE(user.GetBubbleId(bubble));
    EXPECT_EQ(17u, bubble);

    // The copy must keep the parsed badges and bubble as well as the message.
    const CUserInfoWrapper copy(user);
    EXPECT_EQ(3u, copy.GetBadges().size());
    EXPECT_TRUE(copy.IsChannelUser());
    ASSERT_TRUE(copy.GetBubbleId(bubble));
    EXPECT_EQ(17u, bubble);

    // A bubble without an id and malformed extra data give nothing.
    info.set_extradata(ExtraData({}, -1) + std::string("\x12\x00", 2));
    // Without a bubble id, GetBubbleId fails even though a bubble entry is present.
    EXPECT_FALSE(CUserInfoWrapper(info).GetBubbleId(bubble));
    info.set_extradata(std::string("\x0a\x7f\x01", 3));
    EXPECT_TRUE(CUserInfoWrapper(info).GetBadges().empty());
    EXPECT_FALSE(CUserInfoWrapper(info).GetBubbleId(bubble));
}

TEST(UserInfoWrapper, SingerBadgeIsTheFirstBadgeForTheCurrentSinger)
{
    UserInfo info;
    info.set_extradata(ExtraData({Badge(5, "other", 1), Badge(9, "first", 3), Badge(9, "second", 4)}, -1));
    const CUserInfoWrapper user(info);
    std::string title = "none";
    unsigned level = 0;

    // No provider: the singer is unknown (-1) and no badge matches.
    EXPECT_EQ(-1, CUserInfoWrapper::CurrentSingerId());
    EXPECT_FALSE(user.GetSingerBadge(title, level));
    {
        // Singer 9 has two badges. The first one in list order is returned, with title "first" and
        // level 3.
        SingerScope singer(9);
        ASSERT_TRUE(user.GetSingerBadge(title, level));
        EXPECT_EQ("first", title);
        EXPECT_EQ(3u, level);
    }
    {
        SingerScope singer(5);
        ASSERT_TRUE(user.GetSingerBadge(title, level));
        EXPECT_EQ("other", title);
    }
    {
        SingerScope singer(6);
        EXPECT_FALSE(user.GetSingerBadge(title, level));
    }
    // The first badge of the singer decides, even when it is incomplete.
    info.set_extradata(ExtraData({Badge(9, "no level", -1), Badge(9, "full", 2)}, -1));
    SingerScope singer(9);
    title = "kept";
    // A failed lookup writes neither title nor level, even though a later badge of the same singer
    // is complete.
    EXPECT_FALSE(CUserInfoWrapper(info).GetSingerBadge(title, level));
    EXPECT_EQ("kept", title);
    info.set_extradata(ExtraData({Badge(9, nullptr, 4)}, -1));
    // A badge with a level but no title fails as well.
    EXPECT_FALSE(CUserInfoWrapper(info).GetSingerBadge(title, level));
}

TEST(SendGiftWrapper, GiftIdPrefersTheNewNumbering)
{
    struct Case
    {
        int newId;  // -1: absent
        int oldId;  // -1: absent
        int expected;
    };
    // newgiftid is used only when it is set and not zero. Otherwise giftid is used, or 0 when
    // neither is set. Example: {0, 7} gives 7, because a zero new id counts as absent.
    const Case cases[] = {{0, 7, 7}, {12, 7, 12}, {-1, 7, 7}, {12, -1, 12}, {0, -1, 0}, {-1, -1, 0}};
    for (const Case& c : cases)
    {
        CSendGiftWrapper::Info info;
        if (c.newId >= 0)
            info.set_newgiftid(static_cast<uint32_t>(c.newId));
        if (c.oldId >= 0)
            info.set_giftid(static_cast<P::Common::GiftType>(c.oldId));
        EXPECT_EQ(c.expected, CSendGiftWrapper(info).GetGiftId()) << c.newId << " " << c.oldId;
    }
    CSendGiftWrapper::Info info;
    CSendGiftWrapper none(info);
    EXPECT_EQ(0u, none.GetQuantity());
    EXPECT_EQ(0u, none.GetFromUser());
    EXPECT_EQ(0u, none.GetToUser());
    // The sender pointer is empty until SetSender attaches one.
    EXPECT_FALSE(none.GetSender());
    info.set_quantity(99);
    // 3000000000 is above INT32_MAX, which checks that GetFromUser stays unsigned.
    info.set_fromuser(3000000000u);
    info.set_touser(4);
    CSendGiftWrapper gift(info);
    gift.SetSender(std::make_shared<CUserInfoWrapper>());
    EXPECT_EQ(99u, gift.GetQuantity());
    EXPECT_EQ(3000000000u, gift.GetFromUser());
    EXPECT_EQ(4u, gift.GetToUser());
    EXPECT_TRUE(gift.GetSender());
}

TEST(GiftBannerNotifyReplyWrapper, LevelFallbackAndWideNames)
{
    CGiftBannerNotifyReplyWrapper::Info info;
    info.set_fromname("\xe0\xb8\x81\xe0\xb8\x82 A");  // two Thai letters, a blank, A
    info.set_toname("singer\xf0\x9f\x8e\xa4");         // U+1F3A4 at the end
    info.set_giftid(1001);
    info.set_amount(3);
    // A channel id above INT32_MAX and a negative sub-channel id check that each getter keeps the
    // signedness of its field.
    info.set_channelid(4000000000u);
    info.set_subchannelid(-2);
    const CGiftBannerNotifyReplyWrapper banner(info);
    // An unset level reads -1, while the level set to 0 below reads 0.
    EXPECT_EQ(-1, banner.GetLevel());
    EXPECT_EQ(1001, banner.GetGiftId());
    EXPECT_EQ(3, banner.GetAmount());
    EXPECT_EQ(4000000000u, banner.GetChannelId());
    EXPECT_EQ(-2, banner.GetSubChannelId());
    // The names come back as wide strings converted from UTF-8, including a character outside the
    // basic plane.
    EXPECT_EQ(std::wstring(L"\u0e01\u0e02 A"), banner.GetFromName());
    EXPECT_EQ(std::wstring(L"singer\U0001F3A4"), banner.GetToName());
    EXPECT_EQ("", banner.GetFromIcon());
    info.set_level(0);
    info.set_fromicon("http://127.0.0.1/i.png");
    EXPECT_EQ(0, CGiftBannerNotifyReplyWrapper(info).GetLevel());
    EXPECT_EQ("http://127.0.0.1/i.png", CGiftBannerNotifyReplyWrapper(info).GetFromIcon());
}

TEST(SmallWrappers, CurrencyLoginChatAndBannedUser)
{
    CUserCurrencyWrapper currency{CUserCurrencyWrapper::Info()};
    EXPECT_EQ(0u, currency.GetGold());
    currency.SetGold(1500);
    EXPECT_EQ(1500u, currency.GetGold());
    currency.SetGold(-1);  // widened with its sign
    EXPECT_EQ(UINT64_MAX, currency.GetGold());

    CLoginUserInfoWrapper::Info login;
    EXPECT_FALSE(CLoginUserInfoWrapper(login).GetAutoLogin());
    EXPECT_EQ("", CLoginUserInfoWrapper(login).GetAccessToken());
    EXPECT_EQ(0, CLoginUserInfoWrapper(login).GetTimestamp());
    EXPECT_EQ(0, CLoginUserInfoWrapper(login).GetUserId());
    login.set_autologin(true);
    login.set_accesstoken("tok");
    // A value wider than 32 bits checks that GetTimestamp keeps 64 bits.
    login.set_timestamp(1700000000123ll);
    login.set_userid(42);
    EXPECT_TRUE(CLoginUserInfoWrapper(login).GetAutoLogin());
    EXPECT_EQ("tok", CLoginUserInfoWrapper(login).GetAccessToken());
    EXPECT_EQ(1700000000123ll, CLoginUserInfoWrapper(login).GetTimestamp());
    EXPECT_EQ(42, CLoginUserInfoWrapper(login).GetUserId());

    CChatDataWrapper::Info chat;
    chat.set_userid(12);
    // The message holds a NUL byte, so CopyMessageBytes must copy all three bytes by length and
    // replace the old vector contents.
    chat.set_message(std::string("\x0a\x00\x01", 3));
    // xrwmessage holds other bytes, so a copy of the wrong field would show in the check below.
    chat.set_xrwmessage("other bytes");
    CChatDataWrapper line(chat);
    std::vector<char> bytes = {'o', 'l', 'd'};
    line.CopyMessageBytes(bytes);
    EXPECT_EQ(std::vector<char>({'\x0a', '\x00', '\x01'}), bytes);
    EXPECT_EQ(12, line.GetUserId());
    EXPECT_FALSE(line.GetSender());
    UserInfo sender;
    sender.set_userid(12);
    line.SetSender(std::make_shared<CUserInfoWrapper>(sender));
    ASSERT_TRUE(line.GetSender());
    EXPECT_EQ(12, line.GetSender()->GetUserId());

    CBannedUserWrapper::Info banned;
    banned.set_userid(5);
    banned.set_username("spammer");
    // The banned-user fields are read back unchanged through GetInfo.
    EXPECT_EQ(5, CBannedUserWrapper(banned).GetInfo().userid());
    EXPECT_EQ("spammer", CBannedUserWrapper(banned).GetInfo().username());
}
