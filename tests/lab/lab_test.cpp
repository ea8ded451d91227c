// The service lab driven from outside: a raw TLS client sends the login frames,
// an HTTP client checks each web endpoint, the control API arms faults.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "LabTestSupport.h"
#include "support/LoopbackListener.h"

using corvane::test::LabProcess;

namespace
{
// The variable exists only so that the registration runs during static initialization; after
// `AddGlobalTestEnvironment`, gtest owns the `LabEnvironment` object and runs its setup before the
// first test.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LabEnvironment);
}  // namespace

TEST(Lab, EndpointsFileNamesEveryServerItBound)
{
    const rapidjson::Document document = Json(ReadFile(TheLab().EndpointsFile()));
    ASSERT_TRUE(document.IsObject());
    ASSERT_TRUE(document["production"].IsObject());
    const auto& labtest = document["labtest"];
    EXPECT_STREQ(labtest["auth_address"].GetString(), "127.0.0.1");
    EXPECT_STREQ(labtest["auth_host"].GetString(), "localhost");
    EXPECT_GT(labtest["auth_port"].GetInt(), 0);
    // `rfind(prefix, 0)` returns 0 only when the string starts with the prefix, so each of these
    // entries must be an HTTPS URL on loopback. The streamed key names the failing entry.
    for (const char* https : {"web_api", "signin", "topup", "live_page"})
        EXPECT_EQ(std::string(labtest[https].GetString()).rfind("https://127.0.0.1:", 0), 0u) << https;
    for (const char* http : {"ranking", "content", "avatar", "data"})
        EXPECT_EQ(std::string(labtest[http].GetString()).rfind("http://127.0.0.1:", 0), 0u) << http;
    // The CA path must be absolute so that it opens from any working directory, and its content
    // must contain a PEM certificate header.
    const std::string ca = labtest["ca_file"].GetString();
    EXPECT_TRUE(std::filesystem::path(ca).is_absolute());
    EXPECT_NE(ReadFile(ca).find("BEGIN CERTIFICATE"), std::string::npos);
    // The control URL written in the file must equal the one the test's process handle talks to,
    // so the file and the running lab agree.
    EXPECT_EQ(std::string(document["lab"]["control"].GetString()), TheLab().ControlUrl());
    EXPECT_GT(document["lab"]["channel_port"].GetInt(), 0);
}

TEST(Lab, SignInPageHandsOutOneTimeCodeForTheAuthServer)
{
    auto signin = Http(TheLab().Entry("signin"), TheLab().CaFile());
    // The page checks `client_id`: the same query with another `client_id` gets 400 instead of the
    // form.
    const std::string page = "/oauth/login?platform=2&client_id=74442&redirect_uri=qel10088://&response_type=code";
    auto form = signin->Get(page.c_str());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    EXPECT_NE(form->body.find("name=\"username\""), std::string::npos);
    EXPECT_NE(form->body.find("name=\"password\""), std::string::npos);
    auto otherClient = signin->Get("/oauth/login?platform=2&client_id=10088&redirect_uri=qel10088://&response_type=code");
    ASSERT_TRUE(otherClient);
    EXPECT_EQ(otherClient->status, 400);

    // These form fields are shared; only the password differs between the refused post and the
    // accepted post.
    const std::string fields = "client_id=74442&redirect_uri=qel10088://&response_type=code&username=somchai";
    auto wrong = signin->Post("/oauth/login", fields + "&password=nope", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    // A wrong password re-renders the form with status 200 and an error text, not with an HTTP
    // error status.
    EXPECT_EQ(wrong->status, 200);
    EXPECT_NE(wrong->body.find("Wrong user name or password"), std::string::npos);
    auto good = signin->Post("/oauth/login", fields + "&password=lab-pass-1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(good);
    // Success answers 302 and sends the browser to `redirect_uri` with the one-time code appended.
    EXPECT_EQ(good->status, 302);
    const std::string location = good->get_header_value("Location");
    ASSERT_EQ(location.rfind("qel10088://?code=", 0), 0u) << location;
    const std::string code = location.substr(17);

    RawFrameClient client;
    // The auth port speaks TLS under the lab's own CA, so the client must be given that CA file to
    // connect.
    ASSERT_TRUE(client.Connect(TheLab().AuthPort(), TheLab().CaFile()));
    // This signs in with the code and an empty access token. The reply carries the user id, the
    // nickname and the issued tokens.
    const auto first = Login(client, code, std::string());
    EXPECT_EQ(first.userid(), 100001);
    EXPECT_EQ(first.nickname(), "สมชาย ร้องเพลง");
    EXPECT_FALSE(first.accesstoken().empty());
    EXPECT_FALSE(first.pimseltoken().empty());
    // The session key must contain at least one of '/', '+' or '='. The web-API test depends on
    // this to show that an unencoded key is refused.
    EXPECT_NE(first.sessionkey().find_first_of("/+="), std::string::npos);
    // A second use of the same code answers with user id 0 instead of dropping the connection.
    // That is why the same client can carry on with the logins that follow.
    EXPECT_EQ(Login(client, code, std::string()).userid(), 0) << "a code serves once";
    // An issued access token signs in without a code. An unknown token, or an empty code together
    // with an empty token, gives user id 0.
    EXPECT_EQ(Login(client, std::string(), first.accesstoken()).userid(), 100001);
    EXPECT_EQ(Login(client, std::string(), "at-never-issued").userid(), 0);
    EXPECT_EQ(Login(client, "", "").userid(), 0);

    // Signing out on the page ends the access token.
    auto out = signin->Get(("/oauth/logout?access_token=" + first.accesstoken()).c_str());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 200);
    // After the web logout, the same token is refused on the same TLS connection that accepted it
    // before.
    EXPECT_EQ(Login(client, std::string(), first.accesstoken()).userid(), 0);
}

TEST(Lab, AuthServerAnswersListsCurrencyFollowsAndRooms)
{
    // `SignIn` returns a session holding a connected client and the login reply; the test uses
    // both as `session->client` and `session->login`.
    auto session = SignIn(TheLab(), 100001);
    const auto lobby = Channels(session->client, 512);
    EXPECT_EQ(lobby.type(), 512u);
    ASSERT_EQ(lobby.channels_size(), 3);  // the seed's live channels
    for (const auto& channel : lobby.channels())
    {
        EXPECT_EQ(channel.tcpip(), "127.0.0.1");
        // Every lobby channel points at loopback and the lab's single channel port, and its cover
        // URL lies under the content server's base.
        EXPECT_EQ(static_cast<int>(channel.tcpport()), TheLab().ChannelPort());
        EXPECT_EQ(channel.coverurl().rfind(TheLab().Entry("content"), 0), 0u);
        EXPECT_TRUE(channel.has_ccu());
    }
    // Type 4 lists the caller's own channels. The seeded user owns exactly channel 500001, and
    // type 8 returns an empty list.
    const auto own = Channels(session->client, 4);
    ASSERT_EQ(own.channels_size(), 1);
    EXPECT_EQ(own.channels(0).channelid(), 500001u);
    EXPECT_EQ(own.channels(0).subchannelid(), 0u);
    EXPECT_EQ(Channels(session->client, 8).channels_size(), 0);

    ZVLAuth::C2S::UserCurrencyRequest currency;
    currency.set_userid(100001);
    currency.set_flags(63);
    // The request and its reply share command number 85, which both `Send` and `ReceiveAs` are
    // given.
    ASSERT_TRUE(session->client.Send(85, currency));
    ZVLAuth::S2C::UserCurrencyReply balance;
    ASSERT_TRUE(session->client.ReceiveAs(85, balance));
    EXPECT_EQ(balance.userid(), 100001u);
    // These balances are fixed values of the lab's seed data for user 100001.
    EXPECT_EQ(balance.gold(), 1200u);
    EXPECT_EQ(balance.silver(), 5000u);

    ZVLAuth::C2S::UserFollowInfoRequest follow;
    follow.set_userid(100001);
    ASSERT_TRUE(session->client.Send(87, follow));
    ZVLAuth::S2C::UserFollowInfoReply follows;
    ASSERT_TRUE(session->client.ReceiveAs(87, follows));
    EXPECT_TRUE(follows.has_version());
    // The reply must list exactly two followed users, with 100002 first. `has_version` checks only
    // that the field is present.
    ASSERT_EQ(follows.followusers_size(), 2);
    EXPECT_EQ(follows.followusers(0), 100002);

    // A broadcaster without a channel gets one, listed as own from then on.
    auto nok = SignIn(TheLab(), 100005);
    // User 100005 starts with no own channel. After the room is created, the same type-4 request
    // must list exactly that new channel.
    EXPECT_EQ(Channels(nok->client, 4).channels_size(), 0);
    ZVLAuth::C2S::CreateMobileRoom create;
    create.set_title("kestovapc test");
    create.set_maincateid(0);
    create.set_subcateid(0);
    create.set_region("TH");
    // `CreateMobileRoom` travels on command 30. Status 0 marks success here, while the refused
    // variants in the next test get status 1.
    ASSERT_TRUE(nok->client.Send(30, create));
    ZVLAuth::S2C::CreateMobileRoomReply created;
    ASSERT_TRUE(nok->client.ReceiveAs(30, created));
    EXPECT_EQ(created.status(), 0);
    ASSERT_GT(created.channelid(), 0);
    const auto nokOwn = Channels(nok->client, 4);
    ASSERT_EQ(nokOwn.channels_size(), 1);
    // The cast converts the listed channel id to `int` so that it can be compared with the
    // creation reply's channel id.
    EXPECT_EQ(static_cast<int>(nokOwn.channels(0).channelid()), created.channelid());
}

// Sends `base` once per change, each applied to a fresh copy, and hands each
// reply to `check` with the change's index.
template <class Request, class Reply>
void SendVariants(RawFrameClient& client, std::uint8_t command, const Request& base,
                  const std::vector<std::function<void(Request&)>>& changes,
                  const std::function<void(size_t, const Reply&)>& check)
{
    // Each pass copies `base`, so changes never pile up: variant 2 sees only its own edit, not
    // that of variant 1. `SCOPED_TRACE` tags failures with the index. A failing `ASSERT_TRUE`
    // returns only from this helper, and the calling test goes on.
    for (size_t i = 0; i < changes.size(); ++i)
    {
        SCOPED_TRACE(i);
        Request request = base;
        changes[i](request);
        Reply reply;
        ASSERT_TRUE(client.Send(command, request));
        ASSERT_TRUE(client.ReceiveAs(command, reply));
        check(i, reply);
    }
}

// Every client of the service sends fixed values with the sign-in, the channel
// list and the room creation; a request where one of them differs or is
// missing is refused, and the same request with all of them is taken.
TEST(Lab, RequestsWithoutTheClientsFixedValuesAreRefused)
{
    using namespace ZVLAuth;
    // The session's own access token is reused in a second login on the same connection. Each
    // variant therefore differs from a valid login only in the one field its lambda changes.
    auto session = SignIn(TheLab(), 100005);
    ASSERT_EQ(session->login.userid(), 100005);
    C2S::TolvaneLoginInfo login;
    login.set_accesstoken(session->login.accesstoken());
    login.set_appid("74442");
    login.set_redirecturl("qel10088://");
    login.set_clienttype(11);
    login.set_softwareversion(200);
    login.set_machineid("jaukn-unzuvtm-tr");
    // The check accepts only index 5, the unchanged copy. A variant inserted before it would shift
    // that index, and the check would then need the new number.
    SendVariants<C2S::TolvaneLoginInfo, S2C::TolvaneLoginReply>(
        session->client, 9, login,
        {[](C2S::TolvaneLoginInfo& m) { m.set_appid("74443"); },
         [](C2S::TolvaneLoginInfo& m) { m.clear_redirecturl(); },
         [](C2S::TolvaneLoginInfo& m) { m.set_clienttype(12); },
         [](C2S::TolvaneLoginInfo& m) { m.set_softwareversion(201); },
         [](C2S::TolvaneLoginInfo& m) { m.set_machineid("GetMachineId()"); },
         [](C2S::TolvaneLoginInfo&) {}},  // all as expected: the token serves
        [](size_t i, const S2C::TolvaneLoginReply& reply)
        {
            // A refused login gets user id 0, result code 1 and a description starting with the
            // fixed prefix. The accepted one gets the session's user and result code 0.
            const bool taken = i == 5;
            EXPECT_EQ(reply.userid(), taken ? 100005 : 0);
            EXPECT_EQ(reply.resultcode(), taken ? 0 : 1);
            if (!taken)
                EXPECT_EQ(reply.description().rfind("unexpected client value: ", 0), 0u) << reply.description();
        });

    // These are the base values the server expects for a lobby list: cursor 0, region TH, client
    // type 11 and version 200. Each variant breaks exactly one of them.
    C2S::ChannelsRequest list;
    list.set_type(512);
    list.set_cursor(0);
    list.set_region("TH");
    list.set_clienttype(11);
    list.set_version(200);
    SendVariants<C2S::ChannelsRequest, S2C::ChannelsReply>(
        session->client, 31, list,
        {[](C2S::ChannelsRequest& m) { m.set_cursor(1); }, [](C2S::ChannelsRequest& m) { m.set_region("US"); },
         [](C2S::ChannelsRequest& m) { m.clear_clienttype(); }, [](C2S::ChannelsRequest& m) { m.set_version(100); },
         [](C2S::ChannelsRequest&) {}},
        [](size_t i, const S2C::ChannelsReply& reply)
        {
            // Index 4 is the untouched request and returns channels with `errorno` 0. The others
            // return an empty list with `errorno` 1.
            const bool taken = i == 4;
            EXPECT_EQ(reply.channels_size() > 0, taken);
            EXPECT_EQ(reply.errorno(), taken ? 0u : 1u);
        });

    C2S::CreateMobileRoom create;
    create.set_title("fixed values");
    create.set_maincateid(0);
    create.set_subcateid(0);
    create.set_region("TH");
    SendVariants<C2S::CreateMobileRoom, S2C::CreateMobileRoomReply>(
        session->client, 30, create,
        {[](C2S::CreateMobileRoom& m) { m.set_maincateid(1); }, [](C2S::CreateMobileRoom& m) { m.set_subcateid(2); },
         [](C2S::CreateMobileRoom& m) { m.set_region(""); }, [](C2S::CreateMobileRoom&) {}},
        [](size_t i, const S2C::CreateMobileRoomReply& reply)
        {
            // A refused creation has status 1 and no positive channel id. Only the untouched
            // request at index 3 creates a room.
            const bool taken = i == 3;
            EXPECT_EQ(reply.status(), taken ? 0 : 1);
            EXPECT_EQ(reply.channelid() > 0, taken);
        });
}

TEST(Lab, TlsPortsFailWithoutTheLabCa)
{
    RawFrameClient client;
    // With an empty CA path, the client cannot verify the lab's certificate, and the connection
    // fails.
    EXPECT_FALSE(client.Connect(TheLab().AuthPort(), std::string()));
    // The system CA bundle does not hold the lab CA. The request therefore yields no result at all
    // rather than an error status, while the same path with the lab CA returns 200.
    auto web = Http(TheLab().Entry("web_api"), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_FALSE(web->Get("/pub/giftlist?region=TH&version=0"));
    auto trusted = Http(TheLab().Entry("web_api"), TheLab().CaFile());
    auto list = trusted->Get("/pub/giftlist?region=TH&version=0");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
}

TEST(Lab, WebApiAnswersOnlyTheSessionKeysItIssued)
{
    auto session = SignIn(TheLab(), 100001);
    // The session key holds '+', '/' or '=', so it is percent-encoded before going into a query
    // string.
    const std::string key = UrlEncode(session->login.sessionkey());
    auto web = Http(TheLab().Entry("web_api"), TheLab().CaFile());
    struct Case
    {
        std::string path;
        int status;
        std::string member;
        std::string expected;  // text of the member ("" to skip)
    };
    // Later steps reuse `cases[5]` (the user info list) and `cases[6]` (the stream request) by
    // index. Reordering this table changes which requests those steps send.
    const Case cases[] = {
        {"/auth/djid?userid=100001&skey=" + key, 200, "djid", "2100001"},
        {"/auth/djid?userid=100004&skey=" + key, 200, "djid", "1"},
        {"/auth/djid?userid=100001&skey=wrong", 401, "error", ""},
        // Sent without percent-encoding, the key's "+" reads as a blank: refused.
        {"/auth/djid?userid=100001&skey=" + session->login.sessionkey(), 401, "error", ""},
        {"/auth/followcount?singer=100001&skey=" + key, 200, "follow_count", ""},
        {"/auth/userinfolist?uids=" + UrlEncode("[{\"i\":100003}]") + "&skey=" + key, 200, "UserInfoList", ""},
        {"/auth/streamingrequest?region=TH&skey=" + key, 200, "url", ""},
        {"/auth/streamingrequest?region=TH&skey=", 401, "error", ""},
    };
    // Every case must answer a JSON object holding the named member, including the 401 answers,
    // whose member is "error".
    for (const Case& c : cases)
    {
        auto reply = web->Get(c.path.c_str());
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ(reply->status, c.status) << c.path;
        const auto document = Json(reply->body);
        ASSERT_TRUE(document.IsObject() && document.HasMember(c.member.c_str())) << c.path << " " << reply->body;
        if (!c.expected.empty())
        {
            EXPECT_EQ(std::string(document[c.member.c_str()].GetString()), c.expected) << c.path;
        }
    }
    // The follow count and the user info are read again here, because the table's `expected` field
    // can only compare strings.
    const auto follow = Json(web->Get(("/auth/followcount?singer=100001&skey=" + key).c_str())->body);
    EXPECT_EQ(follow["follow_count"].GetInt(), 57);
    const auto names = Json(web->Get(cases[5].path.c_str())->body);
    EXPECT_EQ(names["UserInfoList"][0]["UserId"].GetInt(), 100003);
    EXPECT_STREQ(names["UserInfoList"][0]["UserInfo"]["Nickname"].GetString(), "Alice Sings");

    // One stream key per session, on the lab's RTMP port.
    const auto stream = Json(web->Get(cases[6].path.c_str())->body);
    const std::string url = stream["url"].GetString();
    // A second request with the same session key returns the identical URL, so one stream key is
    // kept per session.
    const std::string again = Json(web->Get(cases[6].path.c_str())->body)["url"].GetString();
    EXPECT_EQ(url, again);
    const std::string rtmp = Json(ReadFile(TheLab().EndpointsFile()))["lab"]["rtmp"].GetString();
    // The URL must start with the RTMP base from the endpoints file followed by '/', and it must
    // carry the session user's uid.
    EXPECT_EQ(url.rfind(rtmp + "/", 0), 0u) << url;
    EXPECT_NE(url.find("?uid=100001"), std::string::npos) << url;
}

TEST(Lab, ContentAndRankingServeListsAndDrawnPictures)
{
    // The content server is plain HTTP, so no CA file is passed.
    auto content = Http(TheLab().Entry("content"), std::string());
    const auto own = Json(content->Get("/pub/giftlist?region=TH&version=0")->body);
    const auto full = Json(content->Get("/pub/fullgiftlist?region=TH&version=0")->body);
    EXPECT_STREQ(own["version"].GetString(), "3");
    EXPECT_EQ(own["gifts"].Size(), 31u);  // 30 own gifts and the flower
    // The full list holds 41 gifts, against 31 in the region's own list, and it starts at gift id
    // 1.
    EXPECT_EQ(full["gifts"].Size(), 41u);
    EXPECT_EQ(full["gifts"][0]["gift_id"].GetInt(), 1);

    const auto banners = Json(content->Get("/pimsel/lobby_slides/region_mobile/TH_mobile_banner.json")->body);
    ASSERT_EQ(banners["banners"].Size(), 3u);
    // The banner image is an absolute URL; the picture loop strips the content base from it so
    // that it can be requested by path.
    const std::string image = banners["banners"][0]["img"].GetString();
    const auto update = Json(content->Get("/pimsel/kestova_pc/update/updateinfo.txt")->body);
    // Only the types of the two fields are checked, not their values.
    EXPECT_TRUE(update["target_version"].IsInt() && update["update_scope"].IsInt());

    const std::string picturePaths[] = {
        image.substr(TheLab().Entry("content").size()), "/pimsel/kestova_pc/gift/p5.png",
        "/pimsel/kestova_pc/gift/p4/5.png",           "/pimsel/kestova_pc/bubble/vip.png",
        "/pimsel/kestova_pc/other/mission-2.png",     "/avatar/user/100001.png",
        "/avatar/subchannel/77.jpg",                  "/cover/500001.png"};
    for (const std::string& path : picturePaths)
    {
        auto picture = content->Get(path.c_str());
        ASSERT_TRUE(picture) << path;
        EXPECT_EQ(picture->status, 200) << path;
        // The first eight bytes are compared with the PNG file signature, so each path must return
        // an actual PNG image, not merely status 200.
        EXPECT_EQ(picture->body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << path;
    }
    // An unknown picture name under the gift folder answers 404 rather than a drawn picture.
    EXPECT_EQ(content->Get("/pimsel/kestova_pc/gift/px.png")->status, 404);

    auto ranking = Http(TheLab().Entry("ranking"), std::string());
    const auto ranks = Json(ranking->Get("/spendrank/djdaily?singer=100001")->body);
    ASSERT_GE(ranks["ranks"].Size(), 2u);
    EXPECT_EQ(ranks["ranks"][0]["uid"].GetInt(), 100004);  // the biggest spender first
    const auto missions = Json(ranking->Get("/mission/daily?uid=100001")->body);
    EXPECT_EQ(missions["missions"].Size(), 5u);
    EXPECT_EQ(missions["total"].GetInt(), 5);
    EXPECT_EQ(missions["current"].GetInt(), 2);
}

TEST(Lab, ControlApiScriptsRepliesFaultsAndPushes)
{
    // A scripted reply for the next channel-list request only.
    ASSERT_EQ(TheLab().Control("POST", "/control/faults",
                             R"({"server":"auth","match":31,"action":"reply","count":1,)"
                             R"("message":{"Type":512,"ErrorNo":7}})"),
              200);
    // The fault is armed before the sign-in, yet it still reaches the first channel-list request.
    // The sign-in therefore does not consume the fault on command 31.
    auto session = SignIn(TheLab(), 100002);
    const auto scripted = Channels(session->client, 512);
    EXPECT_EQ(scripted.errorno(), 7u);
    EXPECT_EQ(scripted.channels_size(), 0);
    // `count` 1 was used up by the scripted reply, so the next request gets the three seeded
    // channels again.
    EXPECT_EQ(Channels(session->client, 512).channels_size(), 3);

    // A push to the signed-in user's connection.
    std::string reply;
    // This lists the auth server's open connections, so the push can be aimed at the one signed in
    // as user 100002.
    ASSERT_EQ(TheLab().Control("GET", "/control/connections?server=auth", "", &reply), 200);
    const auto connections = Json(reply);
    std::uint64_t id = 0;
    for (const auto& c : connections["connections"].GetArray())
    {
        if (c["user_id"].GetInt() == 100002)
        {
            // The id is read as a double and then cast, which accepts the JSON number however
            // rapidjson stored it. An id of 0 means no connection matched, which the assertion
            // rejects.
            id = static_cast<std::uint64_t>(c["id"].GetDouble());
        }
    }
    ASSERT_NE(id, 0u);
    // The message is given as JSON with the reply's field names. It arrives on the client as a
    // `UserCurrencyReply` frame on command 85 with `Gold` 99.
    ASSERT_EQ(TheLab().Control("POST", "/control/push",
                             R"({"server":"auth","connection":)" + std::to_string(id) +
                                 R"(,"command":85,"message":{"UserId":100002,"Gold":99}})",
                             &reply),
              200);
    ZVLAuth::S2C::UserCurrencyReply pushed;
    // The pushed frame arrives unasked on the already open session connection.
    ASSERT_TRUE(session->client.ReceiveAs(85, pushed));
    EXPECT_EQ(pushed.gold(), 99u);

    // The journal holds the login frame as JSON.
    ASSERT_EQ(TheLab().Control("GET", "/control/journal?server=auth&kind=frame", "", &reply), 200);
    // The journal also holds login frames from other tests and sessions, so the flag accumulates
    // and is never reset.
    bool sawLogin = false;
    const auto journal = Json(reply);
    for (const auto& entry : journal["entries"].GetArray())
    {
        if (entry["command"].GetInt() == 9 && entry.HasMember("message"))
            sawLogin = sawLogin || std::string(entry["message"]["AppId"].GetString()) == "74442";
    }
    EXPECT_TRUE(sawLogin);

    // Drop on a command closes the connection instead of answering.
    ASSERT_EQ(TheLab().Control("POST", "/control/faults", R"({"server":"auth","match":87,"action":"drop","count":1})"), 200);
    ZVLAuth::C2S::UserFollowInfoRequest follow;
    follow.set_userid(100002);
    ASSERT_TRUE(session->client.Send(87, follow));
    // The dropped connection makes `Receive` fail. From here on, this session's client is not used
    // again.
    std::uint8_t command = 0;
    std::string body;
    EXPECT_FALSE(session->client.Receive(command, body));

    // Refuse: the next connection is closed at once.
    ASSERT_EQ(TheLab().Control("POST", "/control/faults", R"({"server":"auth","action":"refuse","count":1})"), 200);
    RawFrameClient refused;
    EXPECT_FALSE(refused.Connect(TheLab().AuthPort(), TheLab().CaFile()));

    // An HTTP error status for one path.
    ASSERT_EQ(TheLab().Control("POST", "/control/faults",
                             R"({"server":"webapi","match":"/pub/giftlist","action":"reply","status":503,"body":"{}"})"),
              200);
    // This fault answers 503 to the gift list request, even though the request carries a query
    // string.
    auto web = Http(TheLab().Entry("web_api"), TheLab().CaFile());
    EXPECT_EQ(web->Get("/pub/giftlist?region=TH&version=0")->status, 503);
    // The webapi fault has no `count`, so it lasts until this DELETE clears the server's faults;
    // the same request then returns 200.
    ASSERT_EQ(TheLab().Control("DELETE", "/control/faults?server=webapi"), 200);
    EXPECT_EQ(web->Get("/pub/giftlist?region=TH&version=0")->status, 200);
    // An unknown action is rejected with status 400 at arming time.
    EXPECT_EQ(TheLab().Control("POST", "/control/faults", R"({"server":"auth","action":"explode"})"), 400);
}

TEST(Lab, FileStoreKeepsUploadsAndTakesFaultsThroughControl)
{
    // The data store is plain HTTP, so no CA file is given.
    auto data = Http(TheLab().Entry("data"), std::string());
    const std::string content = "cover picture bytes";
    const std::string form = "sender=110012&token=demoBadge&filename=cover1&app=test&from=1&type=2&os=5&version=0&model=pc";
    // The url-encoded post returns the `RequestID` that the multipart upload must carry. The
    // form's filename `cover1` names the stored file and the download path, not the part's name
    // "original".
    auto query = data->Post("/upload", form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(query);
    ASSERT_EQ(query->status, 200);
    const std::string ticket = Json(query->body)["RequestID"].GetString();
    httplib::MultipartFormDataItems parts{{"requestID", ticket, "", ""},
                                          {"chunkID", "0", "", ""},
                                          {"chunkType", "3", "", ""},
                                          {"file", content, "original", "application/octet-stream"}};
    auto post = data->Post("/upload", parts);
    ASSERT_TRUE(post);
    ASSERT_EQ(post->status, 200);
    auto download = data->Get("/download/cover1");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->body, content);
    // The upload is written under the lab's state folder, in `store/cover1`, with the posted bytes
    // unchanged.
    EXPECT_EQ(ReadFile(TheLab().StateFolder() + "/store/cover1"), content);

    // Store faults have their own control path and take `route` and `kind` instead of the auth
    // server's `match` and `action`.
    ASSERT_EQ(TheLab().Control("POST", "/control/store/faults",
                             R"({"route":"getid","kind":"reply","status":500,"body":"{\"ErrorCode\":\"1\",\"ErrorStr\":\"x\"}"})"),
              200);
    auto refused = data->Post("/getid", form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    ASSERT_EQ(TheLab().Control("DELETE", "/control/store/faults"), 200);
    std::string reply;
    ASSERT_EQ(TheLab().Control("GET", "/control/store/requests", "", &reply), 200);
    // This test alone sent four requests to the store: two uploads, one download and the `getid`
    // post.
    EXPECT_GE(Json(reply)["requests"].Size(), 4u);
}

TEST(Lab, SecondStartOnTheSameStateKeepsCaUsersAndTokens)
{
    // A separate state folder keeps the shared lab's state untouched. The folder is removed at the
    // end of the test.
    const std::string state = TheLab().StateFolder() + "-restart";
    std::string ca;
    std::string token;
    int nokChannel = 0;
    {
        // Each process lives in its own block. The first is stopped before the second starts on
        // the same state folder.
        LabProcess::Options options;
        options.state = state;
        LabProcess first(options);
        ca = ReadFile(first.CaFile());
        RawFrameClient client;
        ASSERT_TRUE(client.Connect(first.AuthPort(), first.CaFile()));
        // `SignInCode` supplies a code for user 100005 without going through the web form.
        token = Login(client, first.SignInCode(100005), std::string()).accesstoken();
        ZVLAuth::C2S::CreateMobileRoom create;
        create.set_title("mine");
        create.set_maincateid(0);
        create.set_subcateid(0);
        create.set_region("TH");
        ASSERT_TRUE(client.Send(30, create));
        ZVLAuth::S2C::CreateMobileRoomReply created;
        ASSERT_TRUE(client.ReceiveAs(30, created));
        nokChannel = created.channelid();
        client.Close();
        // A non-zero stop result prints the lab's log from the state folder.
        EXPECT_EQ(first.Stop(), 0) << "a clean stop, " << ReadFile(state + "/lab.log");
    }
    {
        LabProcess::Options options;
        options.state = state;
        LabProcess second(options);
        // An identical CA file shows the second start reused the stored CA instead of creating a
        // new one.
        EXPECT_EQ(ReadFile(second.CaFile()), ca);
        RawFrameClient client;
        ASSERT_TRUE(client.Connect(second.AuthPort(), second.CaFile())) << "the old CA still verifies";
        // The token issued by the first process still signs in. The room it created is still
        // listed as the user's own.
        EXPECT_EQ(Login(client, std::string(), token).userid(), 100005);
        const auto own = Channels(client, 4);
        ASSERT_EQ(own.channels_size(), 1);
        EXPECT_EQ(static_cast<int>(own.channels(0).channelid()), nokChannel);
    }
    std::error_code ec;
    // The `error_code` overload keeps a failed cleanup from throwing at the end of the test.
    std::filesystem::remove_all(state, ec);
}

// nginx listens on the ingest's port while it still retries another port it
// could not bind, and another program may hold that very port: the ingest is
// ready only once nginx itself runs on it.
TEST(Lab, IngestOnAPortAnotherProgramHoldsIsNotReportedAvailable)
{
    // The check runs only where the shared lab's RTMP ingest works at all; otherwise the test is
    // skipped with the lab's reason.
    std::string status;
    ASSERT_EQ(TheLab().Control("GET", "/control/rtmp", "", &status), 200);
    if (!Json(status)["available"].GetBool())
        GTEST_SKIP() << "RTMP ingest unavailable: " << Json(status)["reason"].GetString();

    int port = 0;
    // `ListenOnLoopback` fills `port` and returns a listening socket. Keeping that socket open
    // holds the port for the whole test.
    const int holder = testsupport::ListenOnLoopback(port);
    ASSERT_GE(holder, 0);

    LabProcess::Options options;
    // The second lab is told to put its ingest on the held port.
    options.extraArgs = {"--rtmp-port", std::to_string(port)};
    LabProcess lab(options);
    ASSERT_EQ(lab.Control("GET", "/control/rtmp", "", &status), 200);
    const rapidjson::Document rtmp = Json(status);
    // The ingest must be reported unavailable on that port, with a reason saying nginx ended at
    // start.
    EXPECT_FALSE(rtmp["available"].GetBool()) << "another program's listener taken for the ingest";
    EXPECT_EQ(rtmp["port"].GetInt(), port);
    EXPECT_NE(std::string(rtmp["reason"].GetString()).find("nginx ended at start"), std::string::npos)
        << rtmp["reason"].GetString();
    ::close(holder);
}
