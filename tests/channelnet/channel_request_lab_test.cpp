// The channel connection's requests as the lab's channel server decodes them
// (its wire code is its own), the keep-alive's cadence and the end of the
// connection after the own channel's leave.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "RecordingTargets.h"
#include "ZVLAuthS2CProtocol.pb.h"
#include "ZVLCommonBuddyProtocol.pb.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelTcp.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/LabProcess.h"
#include "support/QtWait.h"
#include "support/TempDir.h"

namespace
{
// Hands the connection's notifications to the real request object; the rest
// is recorded.
class ActionTargets : public channeltest::RecordingTargets
{
public:
    // Records the call like every other target, then passes it to the action singleton, whose
    // OnConnected restarts the keep-alive. The lost-connection test sees this call as the first
    // one after its reconnect.
    void ChannelActionOnConnected() override
    {
        RecordingTargets::ChannelActionOnConnected();
        NetNS::CZVChannelTcpAction::Instance()->OnConnected();
    }
};

// A reply that fails to parse leaves the document not an object, so callers check IsObject or
// HasMember before reading from it.
rapidjson::Document Json(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    return doc;
}

// Gives "<absent>" for a missing or non-string member. This keeps an omitted field apart from one
// sent as an empty string, which several checks below depend on.
std::string Text(const rapidjson::Value& object, const char* member)
{
    return object.HasMember(member) && object[member].IsString() ? object[member].GetString()
                                                                 : std::string("<absent>");
}

class ChannelRequestLabTest : public ::testing::Test
{
protected:
    // Runs once for the suite. There is one temporary directory, one lab process and one processor
    // registration for all tests.
    static void SetUpTestSuite()
    {
        s_dir.reset(new testsupport::TempDir());
        // The own-user settings (title, cover) are written below it.
        ::setenv("XDG_CONFIG_HOME", s_dir->Path().c_str(), 1);
        // The program log goes to program.log in the temporary directory, where the chat test
        // later reads it to check that the stream key is masked.
        CLogger::Instance().SetOutput(s_dir->Path() + "/program.log", 0, 1);
        s_lab.reset(new corvane::test::LabProcess());
        ProcessorNS::RegisterProcessors();
    }
    static void TearDownTestSuite() { s_lab.reset(); }
    void SetUp() override
    {
        // Processors report to this test's recording targets, and the connection is opened fresh
        // for every test.
        ProcessorNS::SetTargets(&m_targets);
        Connect();
    }
    void TearDown() override
    {
        // The action is a singleton shared by all tests. So the short keep-alive interval, the
        // running connection and the recording scheduler set by single tests are undone here
        // before the next test.
        m_action->SetKeepAliveInterval(NetNS::CZVChannelTcpAction::kKeepAliveIntervalMs);
        m_action->Stop(true);
        // Puts the UI scheduler back after the lost-connection test replaced it with one that
        // captures that test's local vectors.
        m_action->SetScheduler(&UiDelayedCall, &UiCancelDelayedCall);
        ProcessorNS::SetTargets(nullptr);
    }

    void Connect()
    {
        // Clears the recorded calls and the lab's journal first, so frame counts and call lists in
        // a test start from zero.
        m_targets.calls.clear();
        s_lab->Control("DELETE", "/control/journal");
        ASSERT_TRUE(m_action->ConnectToHost("127.0.0.1", static_cast<unsigned short>(s_lab->ChannelPort())));
        // Waits until the action reports that reconnecting is allowed. The test takes this as the
        // connection being fully set up, then confirms the socket itself is connected.
        ASSERT_TRUE(testsupport::PumpUntil([this] { return m_action->IsReconnectAllowed(); }));
        ASSERT_TRUE(NetNS::CZVChannelTcp::Instance()->IsConnected());
    }

    // Frame entries of the channel server since the journal was cleared.
    std::vector<rapidjson::Document> Frames(int command)
    {
        std::string reply;
        // Asks the lab for the channel server's frame entries only, not its connection or close
        // entries.
        s_lab->Control("GET", "/control/journal?server=channel&kind=frame", "", &reply);
        const rapidjson::Document doc = Json(reply);
        std::vector<rapidjson::Document> out;
        if (!doc.IsObject() || !doc.HasMember("entries"))
            return out;
        for (const auto& e : doc["entries"].GetArray())
        {
            if (e["command"].GetInt() != command)
                continue;
            rapidjson::Document copy;
            // Copies each matching entry into a document with its own allocator, so the result
            // stays valid after the local reply document is destroyed.
            copy.CopyFrom(e, copy.GetAllocator());
            out.push_back(std::move(copy));
        }
        return out;
    }
    // Waits until the lab logged n frames of the command; the last one's message.
    bool WaitFrames(int command, size_t n)
    {
        // The count is cumulative since the journal was cleared, so the n-th request of a command
        // waits for n frames. Every poll fetches the whole journal again, and the wait gives up
        // after 20 seconds.
        return testsupport::PumpUntil([&] { return Frames(command).size() >= n; }, std::chrono::seconds(20));
    }
    rapidjson::Document Last(int command)
    {
        std::vector<rapidjson::Document> frames = Frames(command);
        rapidjson::Document out;
        // With no frame of the command yet, the result is a null document, not an object. Callers
        // that need fields assert IsObject or read members that must exist.
        if (!frames.empty() && frames.back().HasMember("message"))
            out.CopyFrom(frames.back()["message"], out.GetAllocator());
        return out;
    }

    NetNS::CZVChannelTcpAction* m_action = NetNS::CZVChannelTcpAction::Instance();
    ActionTargets m_targets;
    static std::unique_ptr<testsupport::TempDir> s_dir;
    static std::unique_ptr<corvane::test::LabProcess> s_lab;
};
std::unique_ptr<testsupport::TempDir> ChannelRequestLabTest::s_dir;
std::unique_ptr<corvane::test::LabProcess> ChannelRequestLabTest::s_lab;

TEST_F(ChannelRequestLabTest, JoinCarriesExactlyTheFieldsItWasGiven)
{
    struct Row
    {
        int sub;
        std::wstring nickname;
        const char* password;
        bool withCookie;
        // Expected, "<absent>" for a field left out.
        std::string childId, nickText, passwordText, cookie;
    };
    // The first row leaves everything out: sub -1, null password, empty nickname and no cookie.
    // The second shows that sub 0 and an empty password are still sent, as "0" and "". The cookie
    // 0xDEADBEEF reads back as its decimal 3735928559.
    const Row rows[] = {
        {-1, L"", nullptr, false, "<absent>", "<absent>", "<absent>", "<absent>"},
        {0, L"", "", false, "0", "<absent>", "", "<absent>"},
        {5, L"สมชาย ร้องเพลง", "", true, "5", "สมชาย ร้องเพลง", "", "3735928559"},
        {0, L"Bob", "pw", true, "0", "Bob", "pw", "3735928559"},
    };
    size_t sent = 0;
    for (const Row& row : rows)
    {
        const unsigned cookie = 0xDEADBEEF;
        m_action->JoinChannel(500001, "ct-token", row.nickname, row.password, row.sub,
                              row.withCookie ? &cookie : nullptr);
        // Each row adds one join frame to the journal, so the wait is for the running total, and
        // Last then gives this row's frame.
        ASSERT_TRUE(WaitFrames(1, ++sent));
        const rapidjson::Document m = Last(1);
        ASSERT_TRUE(m.IsObject());
        // Numbers are compared as decimal text, so an absent field and a number share one expected
        // string column.
        auto number = [&m](const char* name)
        { return m.HasMember(name) ? std::to_string(m[name].GetUint64()) : std::string("<absent>"); };
        EXPECT_EQ("ct-token", Text(m, "Token"));
        EXPECT_EQ("500001", number("ChannelId"));
        EXPECT_EQ("10000", number("Version"));
        EXPECT_EQ("11", number("ClientType"));
        EXPECT_EQ("GetMachineId()", Text(m, "MacAddress"));
        EXPECT_EQ(row.childId, number("ChildId")) << row.sub;
        EXPECT_EQ(row.nickText, Text(m, "Nickname")) << row.sub;
        EXPECT_EQ(row.passwordText, Text(m, "Password")) << row.sub;
        EXPECT_EQ(row.cookie, number("Cookie")) << row.sub;
        // No row makes the join carry QplLevel.
        EXPECT_FALSE(m.HasMember("QplLevel"));
    }
}

TEST_F(ChannelRequestLabTest, ModerationRequests)
{
    m_action->Ban(900001, L"spam ข้อความ", L"", 1, 3600, 0);
    m_action->Ban(900002, L"", L"note", 1, 0, 2);
    m_action->Kick(0, 900003, 60, "");
    m_action->Kick(4, 900004, 5, "rude");
    m_action->UnBanId(900005, 0);
    m_action->RequestBannedUserList(0, L"");
    m_action->RequestBannedUserList(3, L"vie");
    // The two list requests are sent last on the same connection. Once both are logged, the ban,
    // kick and unban frames before them are expected to be in the journal too.
    ASSERT_TRUE(WaitFrames(148, 2));
    const std::vector<rapidjson::Document> bans = Frames(130);
    ASSERT_EQ(2u, bans.size());
    const auto& ban1 = bans[0]["message"];
    EXPECT_EQ(900001, ban1["UserId"].GetInt());
    EXPECT_EQ("spam ข้อความ", Text(ban1, "Reason"));
    // The first ban's empty memo is left out of the frame, while the second ban's empty reason is
    // sent as "". So Reason is always present and Memo only when it is not empty.
    EXPECT_EQ("<absent>", Text(ban1, "Memo"));
    EXPECT_EQ(1, ban1["BanType"].GetInt());
    EXPECT_EQ(3600, ban1["Duration"].GetInt());
    EXPECT_EQ(0, ban1["SubChannelId"].GetInt());
    const auto& ban2 = bans[1]["message"];
    EXPECT_EQ("note", Text(ban2, "Memo"));
    EXPECT_EQ("", Text(ban2, "Reason"));
    EXPECT_EQ(2, ban2["SubChannelId"].GetInt());

    const std::vector<rapidjson::Document> kicks = Frames(131);
    ASSERT_EQ(2u, kicks.size());
    EXPECT_EQ("", Text(kicks[0]["message"], "Reason"));  // always sent, also when empty
    EXPECT_EQ(900003, kicks[0]["message"]["UserId"].GetInt());
    EXPECT_EQ(60, kicks[0]["message"]["Duration"].GetInt());
    EXPECT_EQ("rude", Text(kicks[1]["message"], "Reason"));
    EXPECT_EQ(4, kicks[1]["message"]["SubChannelId"].GetInt());

    const rapidjson::Document unban = Last(141);
    EXPECT_EQ(900005, unban["UserId"].GetInt());
    EXPECT_EQ(0, unban["SubChannelId"].GetInt());
    // The unban request carries only the user and sub-channel; no IP, reason or MAC field is sent.
    EXPECT_FALSE(unban.HasMember("IP") || unban.HasMember("Reason") || unban.HasMember("Mac"));

    const std::vector<rapidjson::Document> lists = Frames(148);
    EXPECT_EQ(0, lists[0]["message"]["Page"].GetInt());
    // Page 0 with an empty pattern sends no pattern member and no page size. The second request
    // carries both its pattern and its sub-channel.
    EXPECT_EQ("<absent>", Text(lists[0]["message"], "pattern"));
    EXPECT_FALSE(lists[0]["message"].HasMember("PageSize"));
    EXPECT_EQ("vie", Text(lists[1]["message"], "pattern"));
    EXPECT_EQ(3, lists[1]["message"]["SubChannelId"].GetInt());
}

TEST_F(ChannelRequestLabTest, ChatPermissionAndFollowerNotification)
{
    // A chat line with an emoticon: the length counts what is shown.
    Auth::Buddy::Common::MultiFormatChatList list;
    auto* text = list.add_chatitems();
    text->set_format("text");
    text->set_content("สวัสดี");
    auto* emoticon = list.add_chatitems();
    emoticon->set_format("eicon");
    emoticon->set_content("e01");
    // The chat list is serialized to protobuf bytes and passed as both message arguments, which is
    // why Message and XrwMessage are expected to be equal.
    const std::string bytes = list.SerializePartialAsString();
    const std::vector<char> message(bytes.begin(), bytes.end());
    m_action->PublicChat(message, message);

    // The permission and the notification speak for the signed-in user.
    ManagerNS::CMyInfoManager* me = ManagerNS::CMyInfoManager::Instance();
    ZVLAuth::S2C::TolvaneLoginReply signedIn;
    signedIn.set_userid(100001);
    signedIn.set_nickname("Somchai");
    // Signing in sets the own user id 100001. The permission's BroadcastInfo and the follow
    // notification take their UserId from it, with no id passed to the request calls.
    me->OnLogin(signedIn);
    me->SetStreamTitle("Evening songs");
    // The cover is given as a local path and a file id; the permission's MobileInfo is expected to
    // carry the file id as IconUrl.
    me->SetCoverPhoto(s_dir->Path() + "/cover.png", "fid-cover-1");

    // The quote in the stream key checks two things: JSON escaping inside the broadcast text, and
    // masking of the key in the log in both escaped and raw form.
    const std::string url = "rtmp://127.0.0.1:19350/live/sk\"quoted?uid=100001";
    m_action->RequestVideoBroadcastPermission(7, url, 1280, 720);
    m_action->UserFollowNotify("live now");
    // The follow notification is sent last, so once it is logged the chat and permission frames
    // are taken as logged too.
    ASSERT_TRUE(WaitFrames(196, 1));

    const rapidjson::Document chat = Last(16);
    // MessageLen 7 is the six characters of the text item plus one for the emoticon. It is not the
    // UTF-8 byte count of the text.
    EXPECT_EQ(7u, chat["MessageLen"].GetUint());
    EXPECT_EQ(Text(chat, "Message"), Text(chat, "XrwMessage"));
    EXPECT_FALSE(chat.HasMember("Font"));

    const rapidjson::Document permission = Last(160);
    EXPECT_EQ(7, permission["RequestId"].GetInt());
    const auto& info = permission["BroadcastInfo"];
    const std::string broadcast = Text(info, "TencentRoomId");
    // The same JSON text is expected in all three broadcast fields.
    EXPECT_EQ(broadcast, Text(info, "TencentGroupId"));
    EXPECT_EQ(broadcast, Text(info, "TencentData"));
    // The text is one JSON object without blanks, members in this order.
    EXPECT_EQ(0u, broadcast.find("{\"kestova_url\":"));
    EXPECT_NE(std::string::npos, broadcast.find(",\"video_width\":1280,\"video_height\":720}"));
    EXPECT_EQ(std::string::npos, broadcast.find(' '));
    const rapidjson::Document parsed = Json(broadcast);
    ASSERT_TRUE(parsed.IsObject());
    // Parsing the text back must give the exact URL, quote included, so the escaping must survive
    // the round trip.
    EXPECT_EQ(url, Text(parsed, "kestova_url"));
    ASSERT_TRUE(info.HasMember("UserId"));
    EXPECT_EQ(100001, info["UserId"].GetInt());
    EXPECT_EQ("VIDEO_TYPE_UNKNOWN", Text(info, "Type"));
    ASSERT_TRUE(permission.HasMember("MobileInfo"));
    EXPECT_EQ("Evening songs", Text(permission["MobileInfo"], "Title"));
    EXPECT_EQ("fid-cover-1", Text(permission["MobileInfo"], "IconUrl"));

    const rapidjson::Document follow = Last(196);
    EXPECT_EQ("live now", Text(follow, "Content"));
    ASSERT_TRUE(follow.HasMember("UserId"));
    EXPECT_EQ(100001u, follow["UserId"].GetUint());

    // The stream key never reaches the log.
    const std::string log = testsupport::ReadFileBytes(s_dir->Path() + "/program.log");
    // The permission request is logged, but only with the path cut at /live/ and replaced by ***.
    EXPECT_NE(std::string::npos, log.find("C2S:RequestVideoBroadcastPermission="));
    EXPECT_NE(std::string::npos, log.find("rtmp://127.0.0.1:19350/live/***"));
    EXPECT_EQ(std::string::npos, log.find("sk\\\"quoted"));
    EXPECT_EQ(std::string::npos, log.find("sk\"quoted"));
}

TEST_F(ChannelRequestLabTest, KeepAliveCadenceAndNoneAfterTheOwnChannelsLeave)
{
    // A 150 ms interval lets four beats arrive in well under the 20 second wait.
    m_action->SetKeepAliveInterval(150);
    // Uses wall-clock milliseconds because the lab stamps time_ms from the same clock. A steady
    // clock would not compare.
    const double started = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
    m_action->OnConnected();  // restarts the keep-alive with the short interval
    ASSERT_TRUE(WaitFrames(3, 4));
    std::vector<rapidjson::Document> beats = Frames(3);
    for (size_t i = 0; i < beats.size(); ++i)
    {
        // Exactly the 7 bytes 03 00 00 00 03 08 00: UserId 0 and nothing else.
        const auto& m = beats[i]["message"];
        EXPECT_EQ(1u, m.MemberCount());
        EXPECT_EQ(0, m["UserId"].GetInt());
        // One interval after the other, counted from each send: the lab (same
        // clock) cannot see the n-th before n intervals have passed.
        EXPECT_GE(beats[i]["time_ms"].GetDouble(), started + 150.0 * static_cast<double>(i + 1) - 1.0) << i;
    }

    // The own channel's leave: the last frame, then the client closes.
    m_action->LeaveChannel(NetNS::CZVChannelTcpAction::kLeaveCodeShutdown);
    // A shutdown-code leave stops the action at once. It counts as stopped by the user, allows no
    // reconnect, ends the keep-alive and makes ReconnectToHost refuse.
    EXPECT_TRUE(m_action->IsStoppedByUser());
    EXPECT_FALSE(m_action->IsReconnectAllowed());
    EXPECT_FALSE(m_action->IsKeepAliveRunning());
    EXPECT_FALSE(m_action->ReconnectToHost());
    ASSERT_TRUE(WaitFrames(4, 1));
    // The leave code is sent as Command, 10001 here, and the frame has no Packet member.
    EXPECT_EQ(10001u, Last(4)["Command"].GetUint());
    EXPECT_FALSE(Last(4).HasMember("Packet"));
    std::string reply;
    // The connection that carried the leave ends (end of stream from the client).
    const double connection = Frames(4).back()["connection"].GetDouble();
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            s_lab->Control("GET", "/control/journal?server=channel&kind=close", "", &reply);
            const rapidjson::Document doc = Json(reply);
            for (const auto& e : doc["entries"].GetArray())
                if (e["connection"].GetDouble() == connection)
                    return true;
            return false;
        }));
    const size_t beatsAtLeave = Frames(3).size();
    // 750 ms is five keep-alive intervals. Any beat still scheduled after the leave would have
    // raised the count in that time.
    testsupport::PumpFor(std::chrono::milliseconds(750));
    EXPECT_EQ(beatsAtLeave, Frames(3).size());
}

TEST_F(ChannelRequestLabTest, OtherLeaveCodesKeepTheConnection)
{
    // Code 5 is a leave that is not the shutdown code. The follow notification after it serves as
    // a marker: once it is logged, the leave frame before it is logged too.
    m_action->LeaveChannel(5);
    m_action->UserFollowNotify("after");
    ASSERT_TRUE(WaitFrames(196, 1));
    EXPECT_EQ(5u, Last(4)["Command"].GetUint());
    EXPECT_FALSE(m_action->IsStoppedByUser());
    EXPECT_TRUE(m_action->IsReconnectAllowed());
    // The action stays restartable and the socket stays open after this leave.
    EXPECT_TRUE(NetNS::CZVChannelTcp::Instance()->IsConnected());
}

TEST_F(ChannelRequestLabTest, LostConnectionIsReportedAndReconnectsAfterTheScheduledWait)
{
    std::vector<int> delays;
    std::vector<boost::function<void()>> tasks;
    // Replaces the delayed-call scheduler with a recorder. Each task and delay is kept, and the
    // handles are 1, 2, ... so none is null; cancelling does nothing. The test then runs the wait
    // itself.
    m_action->SetScheduler(
        [&](const boost::function<void()>& task, int delay)
        {
            delays.push_back(delay);
            tasks.push_back(task);
            return reinterpret_cast<void*>(static_cast<intptr_t>(tasks.size()));
        },
        [](void*) {});
    // The lab may not have taken the connection in yet: drop it once it has.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            std::string reply;
            s_lab->Control("GET", "/control/connections?server=channel", "", &reply);
            const rapidjson::Document doc = Json(reply);
            return doc.IsObject() && doc.HasMember("connections") && !doc["connections"].Empty();
        }));
    // Dropped again until the client sees it: the list can still hold the
    // connection of the test before, closing while this one is not in yet.
    auto dropped = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            // rfind with position 0 is a prefix test, so the recorded call only has to start with
            // OnChannelDisconnected.
            if (!m_targets.calls.empty() && m_targets.calls.back().rfind("OnChannelDisconnected", 0) == 0)
                return true;
            if (std::chrono::steady_clock::now() - dropped > std::chrono::milliseconds(300))
            {
                s_lab->Control("POST", "/control/drop", R"({"server":"channel","connection":0})");
                dropped = std::chrono::steady_clock::now();
            }
            return false;
        }));
    // After the loss, a reconnect is accepted and schedules exactly one delayed task, with a delay
    // between 15000 and 19995 ms.
    ASSERT_TRUE(m_action->ReconnectToHost());
    ASSERT_EQ(1u, delays.size());
    EXPECT_GE(delays[0], 15000);
    EXPECT_LE(delays[0], 19995);
    // The wait is over: the same address is dialled again.
    m_targets.calls.clear();
    // Runs the recorded task at once instead of waiting out the delay.
    tasks[0]();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return NetNS::CZVChannelTcp::Instance()->IsConnected(); }));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !m_targets.calls.empty(); }));
    // After the clear, the first recorded call must be the connected notification of the new
    // connection.
    EXPECT_EQ("ChannelActionOnConnected", m_targets.calls.front());
}
}  // namespace
