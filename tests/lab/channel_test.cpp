// The lab's channel server, audience and RTMP ingest driven by raw frame
// clients: join, chat, the audience's chat, kick, rejoin with the cookie,
// broadcast permission, bans, gifts, and an ffmpeg publish.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "LabTestSupport.h"
#include "ZVLChannelC2SProtocol.pb.h"
#include "ZVLChannelS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "ZVLCommonProtocol.pb.h"
#include "support/WaitUntil.h"

namespace
{
// The audience starts quiet and each test turns on what it needs.
const std::vector<std::string> kQuietAudience{
    "--viewers",    "5", "--chat-rate",   "0", "--gift-rate",     "0", "--flower-rate", "0",
    "--churn-rate", "0", "--follow-rate", "0", "--audience-seed", "7"};
// The lab's usual keep-alive: no client of these tests is dropped for a step
// that runs slowly on a busy machine.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LabEnvironment(kQuietAudience));

constexpr int kSomchai = 100001;  // DJ, channel 500001
constexpr int kMalee = 100002;    // DJ, channel 500002
constexpr int kAlice = 100003;    // DJ, channel 500003
constexpr int kBob = 100004;      // viewer

// The chat message field carries a serialized MultiFormatChatList with one "text" item, not the
// plain text.
std::string ChatBytes(const std::string& text)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    auto* item = list.add_chatitems();
    item->set_format("text");
    item->set_content(text);
    return list.SerializePartialAsString();
}

// A signed-in user's connection to the channel server.
struct Viewer
{
    // Holding the auth session keeps its connection open and keeps the login reply, whose tokens
    // later steps reuse.
    std::unique_ptr<Session> auth;
    RawFrameClient channel;
    ZVLChn::S2C::JoinChannelResult joined;

    // Reads frames until one of command that pred accepts; others are skipped.
    template <class Message>
    bool WaitFor(std::uint8_t command, Message& out, std::function<bool(const Message&)> pred = nullptr)
    {
        // Each Receive waits up to the socket timeout, so the loop ends on a timeout, a closed
        // connection or 5000 frames. Frames of other commands, or that pred rejects, are skipped.
        // out is overwritten by each parsed frame of the matching command, even those pred
        // rejects.
        for (int i = 0; i < 5000; ++i)
        {
            std::uint8_t got = 0;
            std::string body;
            if (!channel.Receive(got, body))
                return false;
            if (got == command && out.ParsePartialFromString(body) && (!pred || pred(out)))
                return true;
        }
        return false;
    }
};

bool SendJoin(RawFrameClient& client, const std::string& token, int channel, const std::uint32_t* cookie = nullptr)
{
    ZVLChn::C2S::JoinChannel join;
    join.set_token(token);
    join.set_channelid(static_cast<unsigned>(channel));
    join.set_version(10000);
    join.set_clienttype(11);
    join.set_macaddress("GetMachineId()");
    // The cookie is sent only when one is given. A join with a cookie asks to resume an earlier
    // session.
    if (cookie != nullptr)
        join.set_cookie(*cookie);
    return client.Send(1, join);
}

// Signs in through the auth server, connects over plain TCP to the channel port, joins with the
// login's pimseltoken and waits for the command 3 reply. Failures are only recorded, so a Viewer
// is returned even when a step failed.
std::unique_ptr<Viewer> Join(int userId, int channel, const corvane::test::LabProcess& lab = TheLab())
{
    auto viewer = std::make_unique<Viewer>();
    viewer->auth = SignIn(lab, userId);
    EXPECT_TRUE(viewer->channel.ConnectPlain(lab.ChannelPort()));
    EXPECT_TRUE(SendJoin(viewer->channel, viewer->auth->login.pimseltoken(), channel));
    EXPECT_TRUE(viewer->WaitFor(3, viewer->joined));
    return viewer;
}

bool SendChat(RawFrameClient& client, const std::string& text, std::uint32_t displayed)
{
    ZVLChn::C2S::PublicChat chat;
    chat.set_message(ChatBytes(text));
    // displayed is the length the client claims, separate from the message bytes. The tests below
    // send true and false counts.
    chat.set_messagelen(displayed);
    chat.set_xrwmessage(ChatBytes(text));
    return client.Send(16, chat);
}

bool SendKick(RawFrameClient& client, int userId, int seconds, const std::string& reason)
{
    ZVLChn::C2S::KickUser kick;
    kick.set_userid(userId);
    kick.set_subchannelid(0);
    kick.set_duration(seconds);
    kick.set_reason(reason);
    return client.Send(131, kick);
}

// A ban by user id; 0 seconds: until lifted.
bool SendBan(RawFrameClient& client, int userId, int seconds, const std::string& reason)
{
    ZVLChn::C2S::BanUser ban;
    ban.set_userid(userId);
    ban.set_bantype(1);
    ban.set_duration(seconds);
    ban.set_reason(reason);
    return client.Send(130, ban);
}

std::string ChatText(const ZVLChn::S2C::RecvPublicChat& chat)
{
    Auth::Buddy::Common::MultiFormatChatList list;
    list.ParsePartialFromString(chat.message());
    // Returns the content of the first item, or an empty string when the list has no items.
    return list.chatitems_size() > 0 ? list.chatitems(0).content() : std::string();
}

int Post(const std::string& path, const std::string& body)
{
    // Returns the HTTP status from the lab's control API.
    return TheLab().Control("POST", path, body);
}
}  // namespace

TEST(LabChannel, JoinChatAudienceChatAndKick)
{
    auto dj = Join(kSomchai, 500001);
    EXPECT_EQ(dj->joined.channelid(), 500001);
    // The non-zero cookie is what a client later sends to resume this session.
    EXPECT_NE(dj->joined.cookie(), 0u);
    EXPECT_EQ(dj->joined.joinsubchannelresult().userinfo().userid(), kSomchai);
    ZVLChn::S2C::ChannelUserList users;
    ASSERT_TRUE(dj->WaitFor(4, users));
    EXPECT_EQ(users.users_size(), 6);  // the broadcaster and the 5 viewers of the audience
    ZVLChn::S2C::JoinMicQueue mic;
    // The broadcaster alone is in the mic queue right after joining.
    ASSERT_TRUE(dj->WaitFor(64, mic));
    ASSERT_EQ(mic.userid_size(), 1);
    EXPECT_EQ(mic.userid(0), kSomchai);

    auto bob = Join(kBob, 500001);
    ZVLChn::S2C::UserJoinChannel bobJoined;
    // The broadcaster sees bob join through a command 2 frame.
    ASSERT_TRUE(dj->WaitFor(2, bobJoined));
    EXPECT_EQ(bobJoined.userinfo().userid(), kBob);
    ZVLChn::S2C::MicQueueInfo queue;
    ASSERT_TRUE(bob->WaitFor(66, queue));
    EXPECT_EQ(queue.userid(0), kSomchai);

    // A line over the limit (500 displayed characters) is not relayed; the next one is, to everyone.
    ASSERT_TRUE(SendChat(bob->channel, std::string(501, 'x'), 501));
    ASSERT_TRUE(SendChat(bob->channel, std::string(600, 'y'), 3));  // the count lies, the line does not
    // Only this third line should be relayed. Each viewer's first chat frame must carry it, so a
    // relay of either earlier line would fail the text check.
    ASSERT_TRUE(SendChat(bob->channel, "สวัสดีครับ", 10));
    // Audience chat is off at this point, so the first chat frame each viewer gets can only come
    // from bob.
    for (Viewer* v : {dj.get(), bob.get()})
    {
        ZVLChn::S2C::RecvPublicChat chat;
        ASSERT_TRUE(v->WaitFor(48, chat));
        EXPECT_EQ(chat.userid(), kBob);
        EXPECT_EQ(ChatText(chat), "สวัสดีครับ");
        EXPECT_EQ(chat.extinfo().nickname(), "Bob the Viewer");
    }

    // The audience speaks the lines its seed gives, in order.
    std::string preview;
    // The preview lists the next three lines the seeded audience will say in this channel, each
    // with its user id, text and emoticon.
    ASSERT_EQ(TheLab().Control("GET", "/control/audience/preview?channel=500001&count=3", "", &preview), 200);
    const auto expected = Json(preview);
    // 40 lines a second makes the previewed lines arrive quickly.
    ASSERT_EQ(Post("/control/audience", R"({"chat_per_second":40})"), 200);
    for (rapidjson::SizeType i = 0; i < 3; ++i)
    {
        ZVLChn::S2C::RecvPublicChat chat;
        // The predicate keeps only frames from audience ids, which start at 900001.
        ASSERT_TRUE(dj->WaitFor<ZVLChn::S2C::RecvPublicChat>(48, chat, [](const auto& c) { return c.userid() >= 900001; }));
        EXPECT_EQ(chat.userid(), expected["lines"][i]["user_id"].GetInt());
        EXPECT_EQ(ChatText(chat), expected["lines"][i]["text"].GetString());
        Auth::Buddy::Common::MultiFormatChatList list;
        list.ParsePartialFromString(chat.message());
        const std::string emoticon = expected["lines"][i]["emoticon"].GetString();
        // A line has one text item, plus a second "eicon" item when the preview lists an emoticon.
        ASSERT_EQ(list.chatitems_size(), emoticon.empty() ? 1 : 2);
        if (!emoticon.empty())
        {
            EXPECT_EQ(list.chatitems(1).format(), "eicon");
            EXPECT_EQ(list.chatitems(1).content(), emoticon);
        }
    }
    // Audience chat is turned off again so it cannot interfere with the kick checks that follow.
    ASSERT_EQ(Post("/control/audience", R"({"chat_per_second":0})"), 200);

    // The broadcaster kicks bob: both see the result, bob's connection ends, he cannot come back yet.
    ASSERT_TRUE(SendKick(dj->channel, kBob, 60, "spam"));
    for (Viewer* v : {dj.get(), bob.get()})
    {
        ZVLChn::S2C::KickUserResult result;
        ASSERT_TRUE(v->WaitFor(131, result));
        EXPECT_EQ(result.userid(), kBob);
        EXPECT_EQ(result.reason(), "spam");
        EXPECT_EQ(result.adminid(), kSomchai);
    }
    std::uint8_t command = 0;
    std::string body;
    // Drains up to 100 pending frames until Receive fails. PeerClosed then tells a closed
    // connection apart from a timeout.
    for (int unread = 0; unread < 100 && bob->channel.Receive(command, body); ++unread)
    {
    }
    EXPECT_TRUE(bob->channel.PeerClosed()) << "the kicked client's connection is closed";
    RawFrameClient again;
    ASSERT_TRUE(again.ConnectPlain(TheLab().ChannelPort()));
    ASSERT_TRUE(SendJoin(again, bob->auth->login.pimseltoken(), 500001));
    ZVLChn::S2C::JoinErrorInfo refused;
    // A fresh connection with the same token is refused on frame 16, with the ban-by-id error that
    // the kick imposed.
    ASSERT_TRUE(again.ReceiveAs(16, refused));
    EXPECT_EQ(refused.error(), ZVLChn::S2C::JoinErrorInfo::BanById);
}

// A viewer of the audience that the broadcaster kicked (for the kick's
// duration) or banned neither comes back nor speaks nor gives.
TEST(LabChannel, KickedAndBannedViewersStayAway)
{
    constexpr int kKicked = 900002;  // viewer 1
    constexpr int kBanned = 900003;  // viewer 2
    auto dj = Join(kMalee, 500002);
    // The kick lasts 600 seconds, far beyond the length of the test.
    ASSERT_TRUE(SendKick(dj->channel, kKicked, 600, "spam"));
    ZVLChn::S2C::KickUserResult kicked;
    ASSERT_TRUE(dj->WaitFor(131, kicked));
    EXPECT_EQ(kicked.userid(), kKicked);
    ASSERT_TRUE(SendBan(dj->channel, kBanned, 0, "rude"));
    ZVLChn::S2C::BanUserResult banned;
    ASSERT_TRUE(dj->WaitFor(142, banned));
    EXPECT_EQ(banned.result(), ZVLChn::S2C::BanUserResult::SUCCESS);

    for (int viewer : {1, 2})
    {
        // who is an unclosed JSON object; each Post below appends its own fields and the closing
        // brace.
        const std::string who = R"({"channel":500002,"viewer":)" + std::to_string(viewer);
        // 404 on every call shows the control API will not let the kicked or banned viewer speak
        // or give either gift.
        EXPECT_EQ(Post("/control/audience/say", who + R"(,"text":"back again"})"), 404) << viewer;
        EXPECT_EQ(Post("/control/audience/gift", who + R"(,"gift_id":1,"quantity":1})"), 404) << viewer;
        EXPECT_EQ(Post("/control/audience/gift", who + R"(,"gift_id":7,"quantity":1})"), 404) << viewer;
    }
    // One viewer more: only the new one joins.
    ASSERT_EQ(Post("/control/audience", R"({"viewers":6})"), 200);
    ZVLChn::S2C::UserJoinChannel joined;
    ASSERT_TRUE(dj->WaitFor(2, joined));
    EXPECT_EQ(joined.userinfo().userid(), 900006);
    // The audience returns to five, leaving the kicked and banned slots empty.
    ASSERT_EQ(Post("/control/audience", R"({"viewers":5})"), 200);
    // The others still speak, and theirs is the next line the broadcaster gets.
    ASSERT_EQ(Post("/control/audience/say", R"({"channel":500002,"viewer":0,"text":"still here"})"), 200);
    ZVLChn::S2C::RecvPublicChat chat;
    ASSERT_TRUE(dj->WaitFor(48, chat));
    // Viewer 0 is user 900001. Its line is the next chat, so neither removed viewer spoke in
    // between.
    EXPECT_EQ(chat.userid(), 900001);
    EXPECT_EQ(ChatText(chat), "still here");
}

// A viewer who left a moment before the broadcaster kicked him is kicked all
// the same: the broadcaster gets the result, the room records the kick, and
// the viewer stays away for the kick's duration instead of coming back to chat.
TEST(LabChannel, ViewerWhoJustLeftIsKickedAllTheSame)
{
    constexpr int kGone = 900005;  // viewer 4, the last of the five
    auto dj = Join(kAlice, 500003);
    // Shrinking the audience to four makes viewer 4 leave. The test waits for his
    // LeaveChannelResult before kicking.
    ASSERT_EQ(Post("/control/audience", R"({"viewers":4})"), 200);
    ZVLChn::S2C::LeaveChannelResult left;
    ASSERT_TRUE(dj->WaitFor<ZVLChn::S2C::LeaveChannelResult>(1, left, [](const auto& l) { return l.userid() == kGone; }));

    ASSERT_TRUE(SendKick(dj->channel, kGone, 600, "spam"));
    ZVLChn::S2C::KickUserResult kicked;
    ASSERT_TRUE(dj->WaitFor(131, kicked)) << "the kicker gets no result for a viewer who had left";
    EXPECT_EQ(kicked.userid(), kGone);
    EXPECT_EQ(kicked.reason(), "spam");
    EXPECT_EQ(kicked.adminid(), kAlice);
    // expireddate should be about now plus 600 seconds, with a minute of slack.
    EXPECT_NEAR(static_cast<double>(kicked.expireddate()), static_cast<double>(time(nullptr) + 600), 60);

    std::string text;
    // The rooms listing shows whether room 500003 stored the kick of the user who had already
    // left.
    ASSERT_EQ(TheLab().Control("GET", "/control/rooms", "", &text), 200);
    const auto rooms = Json(text);
    bool recorded = false;
    for (const auto& room : rooms["rooms"].GetArray())
    {
        if (room["id"].GetInt() != 500003 || !room.HasMember("kicked") || !room["kicked"].IsArray())
            continue;
        for (const auto& kick : room["kicked"].GetArray())
        {
            // until_ms is in milliseconds and must be more than 500 seconds ahead, e.g. at now =
            // 1000 s it must exceed 1,500,000, so most of the 600 s remains.
            if (kick["user_id"].GetInt() == kGone)
                recorded = kick["until_ms"].GetDouble() > (static_cast<double>(time(nullptr)) + 500) * 1000;
        }
    }
    EXPECT_TRUE(recorded) << text;

    // He neither speaks nor comes back with the audience growing again; the
    // line of a viewer still there is the next chat, and no join of his came before it.
    EXPECT_EQ(Post("/control/audience/say", R"({"channel":500003,"viewer":4,"text":"back again"})"), 404);
    // Restoring five viewers refills slot 4. A join or chat from kGone before the "still here"
    // line would show the kick was ignored.
    ASSERT_EQ(Post("/control/audience", R"({"viewers":5})"), 200);
    ASSERT_EQ(Post("/control/audience/say", R"({"channel":500003,"viewer":0,"text":"still here"})"), 200);
    int seenOfHim = 0;
    bool stillHere = false;
    for (int i = 0; i < 5000 && !stillHere; ++i)
    {
        std::uint8_t command = 0;
        std::string body;
        // Asserting on Receive makes a timeout or a closed connection fail the test instead of
        // ending the loop quietly.
        ASSERT_TRUE(dj->channel.Receive(command, body));
        ZVLChn::S2C::UserJoinChannel join;
        ZVLChn::S2C::RecvPublicChat chat;
        if (command == 2 && join.ParsePartialFromString(body) && join.userinfo().userid() == kGone)
            ++seenOfHim;
        if (command == 48 && chat.ParsePartialFromString(body))
        {
            seenOfHim += chat.userid() == kGone ? 1 : 0;
            stillHere = chat.userid() == 900001 && ChatText(chat) == "still here";
        }
    }
    EXPECT_TRUE(stillHere);
    EXPECT_EQ(seenOfHim, 0) << "the kicked viewer came back";
}

TEST(LabChannel, JoinIsRefusedForAWrongTokenOrChannel)
{
    auto session = SignIn(TheLab(), kMalee);
    struct Case
    {
        std::string token;
        int channel;
        ZVLChn::S2C::JoinErrorInfo::JoinErrorType error;
    };
    // An unissued token, the auth access token in place of the pimseltoken, and a valid token for
    // a channel that does not exist.
    const Case cases[] = {{"ct-not-issued", 500002, ZVLChn::S2C::JoinErrorInfo::TokenError},
                          {session->login.accesstoken(), 500002, ZVLChn::S2C::JoinErrorInfo::TokenError},
                          {session->login.pimseltoken(), 123, ZVLChn::S2C::JoinErrorInfo::NoSuchChannel}};
    for (const Case& c : cases)
    {
        RawFrameClient client;
        ASSERT_TRUE(client.ConnectPlain(TheLab().ChannelPort()));
        ASSERT_TRUE(SendJoin(client, c.token, c.channel));
        ZVLChn::S2C::JoinErrorInfo error;
        // The refusal arrives on frame 16 and echoes the requested channel id.
        ASSERT_TRUE(client.ReceiveAs(16, error)) << c.token;
        EXPECT_EQ(error.error(), c.error) << c.token;
        EXPECT_EQ(error.channelid(), c.channel);
    }
}

TEST(LabChannel, DroppedClientRejoinsWithItsCookieAndSilentOnesAreDropped)
{
    // A lab of its own with a short keep-alive, so that the silence rules show
    // within the test; only alice has to keep hers alive here.
    corvane::test::LabProcess::Options options;
    options.extraArgs = kQuietAudience;
    // A 400 ms keep-alive makes the silence rules take effect within the test.
    options.extraArgs.insert(options.extraArgs.end(), {"--keepalive-ms", "400"});
    corvane::test::LabProcess lab(options);
    ZVLChn::C2S::KeepAlive keepAlive;
    keepAlive.set_userid(0);
    auto alice = Join(kAlice, 500003, lab);
    auto bob = Join(kBob, 500003, lab);
    ZVLChn::S2C::UserJoinChannel bobJoined;
    // Audience joins also arrive on command 2, so the predicate waits for bob's join in
    // particular.
    ASSERT_TRUE(alice->WaitFor<ZVLChn::S2C::UserJoinChannel>(
        2, bobJoined, [](const auto& j) { return j.userinfo().userid() == kBob; }));
    ASSERT_TRUE(alice->channel.Send(3, keepAlive));
    // The cookie is saved before bob's connection closes so the rejoin below can present it.
    const std::uint32_t cookie = bob->joined.cookie();

    // Bob's connection drops; with the cookie he is back in the same session.
    bob->channel.Close();
    RawFrameClient back;
    ASSERT_TRUE(back.ConnectPlain(lab.ChannelPort()));
    // The rejoin carries the saved cookie. Getting the same cookie back means the same session
    // resumed.
    ASSERT_TRUE(SendJoin(back, bob->auth->login.pimseltoken(), 500003, &cookie));
    ZVLChn::S2C::JoinChannelResult rejoined;
    ASSERT_TRUE(back.ReceiveAs(3, rejoined));
    EXPECT_EQ(rejoined.cookie(), cookie);

    // Now bob stays silent while alice keeps hers alive: three keep-alive
    // intervals (3 x 400 ms) later bob's connection is dropped, and once his
    // session has run out too, alice sees him leave. She never sees him join again.
    alice->channel.SetTimeout(100);
    // The 100 ms read timeout set above ends each inner Receive loop soon after the backlog
    // empties, so alice sends a keep-alive about every 100 ms, well inside 400 ms.
    bool sawLeave = false;
    int joinsAgain = 0;
    // Up to 60 rounds, roughly six seconds or more, for bob's connection to drop and his session
    // to expire.
    for (int i = 0; i < 60 && !sawLeave; ++i)
    {
        ASSERT_TRUE(alice->channel.Send(3, keepAlive));
        std::uint8_t command = 0;
        std::string body;
        while (!sawLeave && alice->channel.Receive(command, body))
        {
            ZVLChn::S2C::LeaveChannelResult leave;
            ZVLChn::S2C::UserJoinChannel join;
            if (command == 1 && leave.ParsePartialFromString(body))
                sawLeave = leave.userid() == kBob;
            if (command == 2 && join.ParsePartialFromString(body) && join.userinfo().userid() == kBob)
                ++joinsAgain;
        }
    }
    EXPECT_TRUE(sawLeave);
    EXPECT_EQ(joinsAgain, 0);
    // What was sent to bob before the drop is still readable; then the connection ends.
    std::uint8_t command = 0;
    std::string body;
    // Drains what was queued for bob before the drop. PeerClosed then confirms the server closed
    // the connection.
    for (int unread = 0; unread < 100 && back.Receive(command, body); ++unread)
    {
    }
    EXPECT_TRUE(back.PeerClosed()) << "the silent connection was closed";
    // A zero exit is the clean stop. On failure the lab's log is printed.
    EXPECT_EQ(lab.Stop(), 0) << ReadFile(lab.StateFolder() + "/lab.log");
}

TEST(LabChannel, ShutdownCommandEndsTheSessionAtOnce)
{
    auto dj = Join(kMalee, 500002);
    auto bob = Join(kBob, 500002);
    ZVLChn::C2S::BroadcastRequest leave;
    // The value the test treats as the shutdown command, sent in a frame 4 BroadcastRequest.
    leave.set_command(10001);
    ASSERT_TRUE(bob->channel.Send(4, leave));
    ZVLChn::S2C::LeaveChannelResult left;
    ASSERT_TRUE(dj->WaitFor<ZVLChn::S2C::LeaveChannelResult>(1, left, [](const auto& l) { return l.userid() == kBob; }));
    EXPECT_EQ(left.channelid(), 500002);
    // The session is gone: a cookie no longer brings it back.
    RawFrameClient back;
    ASSERT_TRUE(back.ConnectPlain(TheLab().ChannelPort()));
    const std::uint32_t cookie = bob->joined.cookie();
    // With the session gone, the old cookie yields a new one, and the broadcaster sees bob join
    // afresh.
    ASSERT_TRUE(SendJoin(back, bob->auth->login.pimseltoken(), 500002, &cookie));
    ZVLChn::S2C::JoinChannelResult rejoined;
    ASSERT_TRUE(back.ReceiveAs(3, rejoined));
    EXPECT_NE(rejoined.cookie(), cookie);
    ZVLChn::S2C::UserJoinChannel joined;
    ASSERT_TRUE(dj->WaitFor<ZVLChn::S2C::UserJoinChannel>(
        2, joined, [](const auto& j) { return j.userinfo().userid() == kBob; }));
}

TEST(LabChannel, BroadcastPermissionOnlyForTheStreamAddressIssuedToTheSinger)
{
    auto dj = Join(kMalee, 500002);
    auto web = Http(TheLab().Entry("web_api"), TheLab().CaFile());
    // The web API returns the stream address issued for this broadcaster's session key, which is
    // URL-encoded into the query.
    const auto reply =
        web->Get(("/auth/streamingrequest?region=TH&skey=" + UrlEncode(dj->auth->login.sessionkey())).c_str());
    ASSERT_TRUE(reply);
    const std::string url = Json(reply->body)["url"].GetString();
    // Same prefix, different last segment: "a/b/key" becomes "a/b/sk-someone-else", an address
    // never issued.
    const std::string other = url.substr(0, url.rfind('/') + 1) + "sk-someone-else";

    // Sends the address, embedded in JSON, in three broadcast-info fields on frame 160. Waits for
    // the 160 response, checks it echoes requestId, and returns whether permission was approved.
    auto ask = [](Viewer& v, int requestId, const std::string& address)
    {
        ZVLChn::C2S::RequestVideoBroadcastPermission request;
        request.set_requestid(requestId);
        const std::string text = "{\"kestova_url\":\"" + address + "\",\"video_width\":1280,\"video_height\":720}";
        auto* info = request.mutable_broadcastinfo();
        info->set_userid(v.joined.joinsubchannelresult().userinfo().userid());
        info->set_type(P::Common::VIDEO_TYPE_UNKNOWN);
        info->set_tencentroomid(text);
        info->set_tencentgroupid(text);
        info->set_tencentdata(text);
        EXPECT_TRUE(v.channel.Send(160, request));
        ZVLChn::S2C::RequestVideoBroadcastPermissionResponse response;
        EXPECT_TRUE(v.WaitFor(160, response));
        EXPECT_EQ(response.requestid(), requestId);
        return response.approved();
    };
    EXPECT_TRUE(ask(*dj, 0, url));
    EXPECT_FALSE(ask(*dj, 1, other));
    auto bob = Join(kBob, 500002);
    // bob presents the issued address but is refused because he is not the channel's singer.
    EXPECT_FALSE(ask(*bob, 2, url)) << "not the channel's singer";
}

TEST(LabChannel, BanListUnbanAndFollowerNotification)
{
    auto dj = Join(kSomchai, 500001);
    auto charlie = Join(100006, 500001);
    ASSERT_TRUE(SendBan(dj->channel, 100006, 0, "rude"));
    ZVLChn::S2C::BanUserResult banned;
    ASSERT_TRUE(dj->WaitFor(142, banned));
    EXPECT_EQ(banned.userid(), 100006);
    EXPECT_EQ(banned.result(), ZVLChn::S2C::BanUserResult::SUCCESS);
    ZVLChn::S2C::ForceLeaveChannel force;
    // The banned user is pushed out with a ForceLeaveChannel frame carrying the ban type.
    ASSERT_TRUE(charlie->WaitFor(130, force));
    EXPECT_EQ(force.userid(), 100006);
    EXPECT_EQ(force.bantype(), 1);

    ZVLChn::C2S::RequestBannedUserList ask;
    ask.set_page(0);
    ask.set_subchannelid(0);
    // The ban list is requested on frame 148 and returned on frame 147.
    ASSERT_TRUE(dj->channel.Send(148, ask));
    ZVLChn::S2C::BannedUserList list;
    ASSERT_TRUE(dj->WaitFor(147, list));
    ASSERT_EQ(list.bannedusers_size(), 1);
    EXPECT_EQ(list.bannedusers(0).userid(), 100006);
    EXPECT_EQ(list.bannedusers(0).adminid(), kSomchai);

    ZVLChn::C2S::UnBanUser unban;
    unban.set_userid(100006);
    unban.set_subchannelid(0);
    ASSERT_TRUE(dj->channel.Send(141, unban));
    ZVLChn::S2C::UnBanUserResult unbanned;
    // An unban on frame 141 is answered on frame 133. The list fetched next must be empty.
    ASSERT_TRUE(dj->WaitFor(133, unbanned));
    EXPECT_EQ(unbanned.userid(), 100006);
    ASSERT_TRUE(dj->channel.Send(148, ask));
    ASSERT_TRUE(dj->WaitFor(147, list));
    EXPECT_EQ(list.bannedusers_size(), 0);

    // Followers are told once an hour.
    ZVLChn::C2S::FollowUserNotifyRequest notify;
    notify.set_userid(kSomchai);
    notify.set_content("live now");
    ASSERT_TRUE(dj->channel.Send(196, notify));
    ZVLChn::S2C::FollowUserNotifyResponse first;
    ASSERT_TRUE(dj->WaitFor(197, first));
    EXPECT_EQ(first.res(), 0u);
    // The count comes from the lab's seeded followers of this broadcaster.
    EXPECT_GE(first.notifyusernum(), 57u);
    ZVLChn::S2C::FollowUserNotifyInfoResponse info;
    ASSERT_TRUE(dj->WaitFor(198, info));
    // The info reply gives the one-hour interval and a last notify time close to now.
    EXPECT_EQ(info.notifyinterval(), 3600u);
    EXPECT_NEAR(static_cast<double>(info.lastnotifytime()), static_cast<double>(time(nullptr)), 60);
    ASSERT_TRUE(dj->channel.Send(196, notify));
    ZVLChn::S2C::FollowUserNotifyResponse second;
    ASSERT_TRUE(dj->WaitFor(197, second));
    // A second notify inside the hour gets a res value different from the first's 0.
    EXPECT_EQ(second.res(), 2u);
}

TEST(LabChannel, AudienceGiftsPayTheSingerAndPushBannersAndMissions)
{
    auto dj = Join(kAlice, 500003);
    // The mission now advances on every gift, so one gift moves it a single step.
    ASSERT_EQ(Post("/control/audience", R"({"mission_every_gifts":1})"), 200);
    // The singer's gold is read over her auth connection, frame 85, so the gift's effect on it can
    // be compared.
    auto gold = [&]
    {
        ZVLAuth::C2S::UserCurrencyRequest request;
        request.set_userid(kAlice);
        EXPECT_TRUE(dj->auth->client.Send(85, request));
        ZVLAuth::S2C::UserCurrencyReply reply;
        EXPECT_TRUE(dj->auth->client.ReceiveAs(85, reply));
        return reply.gold();
    };
    const auto before = gold();
    // Gift 7 (cost 1000 silver, gold gain 100) three times: a banner, 300 gold.
    ASSERT_EQ(Post("/control/audience/gift", R"({"channel":500003,"viewer":2,"gift_id":7,"quantity":3})"), 200);
    ZVLChn::S2C::SendGiftResponse gift;
    ASSERT_TRUE(dj->WaitFor(193, gift));
    EXPECT_EQ(gift.newgiftid(), 7u);
    EXPECT_EQ(gift.quantity(), 3u);
    EXPECT_EQ(gift.fromuser(), 900003u);
    EXPECT_EQ(gift.touser(), static_cast<unsigned>(kAlice));
    ZVLChn::S2C::GiftBannerNotifyReply banner;
    ASSERT_TRUE(dj->WaitFor(196, banner));
    EXPECT_EQ(banner.giftid(), 7);
    EXPECT_EQ(banner.amount(), 3);
    ZVLChn::S2C::ChannelPushSingerInfo push;
    ASSERT_TRUE(dj->WaitFor(200, push));
    EXPECT_EQ(push.userid(), kAlice);
    P::Common::Mission mission;
    // The mission field holds a serialized Mission message, parsed here.
    ASSERT_TRUE(mission.ParseFromString(push.mission()));
    EXPECT_EQ(mission.daily_missions().current().index(), 2);
    EXPECT_EQ(mission.daily_missions().current().current(), 5);  // 4 in the seed, one step
    EXPECT_EQ(mission.daily_missions().current().times(), 10);
    // 300 is three gifts at a gold gain of 100 each.
    EXPECT_EQ(gold(), before + 300);

    // A flower: gift id 1, no gold.
    ASSERT_EQ(Post("/control/audience/gift", R"({"channel":500003,"viewer":1,"gift_id":1,"quantity":1})"), 200);
    ASSERT_TRUE(dj->WaitFor(193, gift));
    EXPECT_EQ(gift.giftid(), P::Common::GIFT_FLOWER);
    // A flower arrives under the old gift id field, with no newgiftid.
    EXPECT_FALSE(gift.has_newgiftid());
    EXPECT_EQ(gold(), before + 300);
    // An unknown gift id is refused by the control API with 404.
    EXPECT_EQ(Post("/control/audience/gift", R"({"channel":500003,"viewer":1,"gift_id":999,"quantity":1})"), 404);
}

TEST(LabChannel, RtmpPublishNeedsAnIssuedStreamKey)
{
    std::string status;
    ASSERT_EQ(TheLab().Control("GET", "/control/rtmp", "", &status), 200);
    // Skips when RTMP ingest is unavailable or ffmpeg is missing, instead of failing.
    if (!Json(status)["available"].GetBool())
        GTEST_SKIP() << "RTMP ingest unavailable: " << Json(status)["reason"].GetString();
    if (access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";

    auto session = SignIn(TheLab(), kSomchai);
    auto web = Http(TheLab().Entry("web_api"), TheLab().CaFile());
    const auto reply =
        web->Get(("/auth/streamingrequest?region=TH&skey=" + UrlEncode(session->login.sessionkey())).c_str());
    ASSERT_TRUE(reply);
    const std::string url = Json(reply->body)["url"].GetString();
    const std::string key = url.substr(url.rfind('/') + 1, url.find('?') - url.rfind('/') - 1);
    // Same prefix and uid argument, but a stream key that was never issued.
    const std::string other = url.substr(0, url.rfind('/') + 1) + "not-a-key?uid=100001";

    // The child runs ffmpeg to publish a real-time test pattern for the given seconds. If exec
    // fails, _exit(127) makes the run count as failed. The parent gets the child's pid.
    auto start = [](const std::string& address, const char* seconds)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            execl("/usr/bin/ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "quiet", "-nostdin", "-re", "-f", "lavfi",
                  "-i", "testsrc=size=160x120:rate=10", "-t", seconds, "-c:v", "flv", "-f", "flv", address.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return child;
    };
    // Returns the exit code, or -1 when the child did not exit normally.
    auto finish = [](pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The issued key publishes and exits 0. The unissued key is refused, so ffmpeg exits non-zero.
    EXPECT_EQ(finish(start(url, "1")), 0);
    EXPECT_NE(finish(start(other, "1")), 0);

    // nginx reports a publish's end on its own, after the publisher is gone.
    const bool reported = testsupport::WaitUntil(
        [&]
        {
            // Polls until both publishes are recorded and the first has an end time, for at most
            // 30 seconds.
            TheLab().Control("GET", "/control/rtmp", "", &status);
            const auto now = Json(status);
            return now.IsObject() && now.HasMember("publishes") && now["publishes"].Size() == 2 &&
                   now["publishes"][0]["end_ms"].GetDouble() > 0;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    ASSERT_TRUE(reported) << status;
    const auto rtmp = Json(status);
    ASSERT_EQ(rtmp["publishes"].Size(), 2u);
    EXPECT_EQ(std::string(rtmp["publishes"][0]["name"].GetString()), key);
    EXPECT_EQ(std::string(rtmp["publishes"][0]["args"].GetString()), "uid=100001");
    EXPECT_TRUE(rtmp["publishes"][0]["accepted"].GetBool());
    EXPECT_EQ(rtmp["publishes"][0]["user_id"].GetInt(), kSomchai);
    EXPECT_FALSE(rtmp["publishes"][1]["accepted"].GetBool());
    EXPECT_EQ(std::string(rtmp["publishes"][1]["name"].GetString()), "not-a-key");
    EXPECT_GE(rtmp["publishes"][0]["end_ms"].GetDouble(), rtmp["publishes"][0]["start_ms"].GetDouble());

    // A long publish dropped through the control API ends early, and its end is recorded.
    const pid_t longOne = start(url, "60");
    // Waits up to 200 × 50 ms, about 10 seconds, for the third publish to be recorded as accepted.
    bool live = false;
    for (int i = 0; i < 200 && !live; ++i)
    {
        TheLab().Control("GET", "/control/rtmp", "", &status);
        const auto now = Json(status);
        live = now["publishes"].Size() == 3 && now["publishes"][2]["accepted"].GetBool();
        if (!live)
            usleep(50 * 1000);
    }
    ASSERT_TRUE(live);
    // Drops the live publish by its key through the control API.
    EXPECT_EQ(TheLab().Control("POST", "/control/rtmp/drop", "{\"name\":\"" + key + "\"}"), 200);
    EXPECT_NE(finish(longOne), 0) << "ffmpeg ended by the drop, long before its 60 s";
    bool ended = false;
    // Waits up to about 10 seconds for the dropped publish's end time to be recorded.
    for (int i = 0; i < 200 && !ended; ++i)
    {
        TheLab().Control("GET", "/control/rtmp", "", &status);
        ended = Json(status)["publishes"][2]["end_ms"].GetDouble() > 0;
        if (!ended)
            usleep(50 * 1000);
    }
    EXPECT_TRUE(ended);
}
