// The settings dialog's banned-user page against the lab's channel server, on
// the program's own road: the dialog asks through the channel request object,
// the reply comes back through the processors and the channel manager, and
// unban goes out as one request per ticked row.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTableWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LabTestSupport.h"
#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/setting/SettingWidget.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelTcp.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/QtWait.h"
#include "support/WindowTestKit.h"

using namespace std::chrono_literals;

namespace
{
// The channel server's journal: the messages of one command, oldest first.
std::vector<rapidjson::Document> Frames(int command)
{
    // Asks the lab's control interface for the channel server's journal of frames; the reply body
    // is written into `reply`.
    std::string reply;
    TheLab().Control("GET", "/control/journal?server=channel&kind=frame", "", &reply);
    const rapidjson::Document doc = Json(reply);
    std::vector<rapidjson::Document> out;
    // A reply that is not an object with "entries" gives an empty list, so callers see zero frames
    // instead of a parse failure.
    if (!doc.IsObject() || !doc.HasMember("entries"))
        return out;
    for (const auto& entry : doc["entries"].GetArray())
    {
        if (!entry.HasMember("command") || entry["command"].GetInt() != command || !entry.HasMember("message"))
            continue;
        rapidjson::Document message;
        // CopyFrom deep-copies the message into the new document's own allocator. The copy must
        // hold its own data because `doc`, which owns the original, is destroyed on return.
        message.CopyFrom(entry["message"], message.GetAllocator());
        out.push_back(std::move(message));
    }
    return out;
}

// The number of bans in force in the room, -1 when the room is not listed.
int BansInRoom(int channelId)
{
    std::string reply;
    TheLab().Control("GET", "/control/rooms", "", &reply);
    const rapidjson::Document doc = Json(reply);
    if (!doc.IsObject() || !doc.HasMember("rooms"))
        return -1;
    for (const auto& room : doc["rooms"].GetArray())
        if (room["id"].GetInt() == channelId && room.HasMember("banned"))
            return room["banned"].IsArray() ? static_cast<int>(room["banned"].Size()) : room["banned"].GetInt();
    return -1;
}

// True once the channel server lists a connection for this user id. The test uses it to know that
// the join was processed.
bool JoinedAs(int userId)
{
    std::string reply;
    TheLab().Control("GET", "/control/connections?server=channel", "", &reply);
    const rapidjson::Document doc = Json(reply);
    if (!doc.IsObject() || !doc.HasMember("connections"))
        return false;
    for (const auto& connection : doc["connections"].GetArray())
        if (connection.HasMember("user_id") && connection["user_id"].IsInt() && connection["user_id"].GetInt() == userId)
            return true;
    return false;
}

QStringList Column(QTableWidget* table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString("<none>"));
    return texts;
}
}  // namespace

TEST(SettingDialogLabTest, BannedUsersComeFromTheLabAndUnbanGoesOutOncePerTickedRow)
{
    constexpr int kSinger = 100001, kChannel = 500001;
    // The processors must be registered before any reply from the channel server arrives, or the
    // replies would find no processor.
    ProcessorNS::RegisterProcessors();
    auto session = SignIn(TheLab(), kSinger);
    NetNS::CZVChannelTcpAction* action = NetNS::CZVChannelTcpAction::Instance();
    ASSERT_TRUE(action->ConnectToHost("127.0.0.1", static_cast<unsigned short>(TheLab().ChannelPort())));
    // Every wait pumps the Qt event loop for up to 20 seconds, since replies reach the program
    // through queued work.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return action->IsReconnectAllowed(); }, 20s));
    action->JoinChannel(kChannel, session->login.pimseltoken(), std::wstring(), "", 0, nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return JoinedAs(kSinger); }, 20s));

    // Two users the singer banned before opening the dialog (neither is in the room).
    action->Ban(100004, L"", L"", 1, 0, 0);
    action->Ban(100006, L"", L"", 1, 0, 0);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return BansInRoom(kChannel) == 2; }, 20s));
    // Clearing the journal here means the frame counts below hold only what the dialog itself
    // sent, not the earlier join and bans.
    TheLab().Control("DELETE", "/control/journal");

    {
        CommonDialog frame(nullptr, true);
        // The widget is parented to the frame, so Qt deletes it with the frame when this block
        // ends.
        auto* content = new SettingWidget(&frame);
        frame.SetContentWidget(content);
        frame.show();
        auto* table = content->findChild<QTableWidget*>("banTable");
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return table->rowCount() == 2; }, 20s));
        EXPECT_EQ(Column(table, 1), (QStringList{"100004", "100006"}));
        EXPECT_EQ(Column(table, 2), (QStringList{"Bob the Viewer", QString::fromUtf8("Charlie ชาลี")}));
        // Command 148 is the ban-list request; opening the dialog must send exactly one, for
        // sub-channel 0.
        const auto requests = Frames(148);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["SubChannelId"].GetInt(), 0);

        ASSERT_TRUE(testsupport::ClickChild(content, "banListButton"));
        // Row 1 holds 100006, the second row listed, so only that user should be unbanned.
        qobject_cast<QCheckBox*>(table->cellWidget(1, 0))->setChecked(true);
        ASSERT_TRUE(testsupport::ClickChild(content, "unBanButton"));
        // The lab confirms: the row goes.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return table->rowCount() == 1; }, 20s));
        EXPECT_EQ(Column(table, 1), QStringList{"100004"});
        // Command 141 is the unban request; one ticked row must give exactly one.
        const auto unbans = Frames(141);
        ASSERT_EQ(unbans.size(), 1u);
        EXPECT_EQ(unbans[0]["UserId"].GetInt(), 100006);
        EXPECT_EQ(unbans[0]["SubChannelId"].GetInt(), 0);
        EXPECT_EQ(BansInRoom(kChannel), 1);
    }

    // The next opening asks again and starts from what the lab holds now.
    {
        CommonDialog frame(nullptr, true);
        auto* content = new SettingWidget(&frame);
        frame.SetContentWidget(content);
        auto* table = content->findChild<QTableWidget*>("banTable");
        // The fresh dialog starts with no rows; nothing is carried over from the first opening
        // until the new reply arrives.
        EXPECT_EQ(table->rowCount(), 0);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return table->rowCount() == 1; }, 20s));
        EXPECT_EQ(Column(table, 1), QStringList{"100004"});
        // The journal was not cleared between the openings, so the second request makes two.
        EXPECT_EQ(Frames(148).size(), 2u);
    }
    action->Stop(true);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LabEnvironment);
    // The Qt application and the task manager are set up once for the whole run. The task manager
    // is stopped only after every test has finished.
    testsupport::GuiApp();
    AppTaskManager().Init();
    const int result = RUN_ALL_TESTS();
    AppTaskManager().Stop();
    return result;
}
