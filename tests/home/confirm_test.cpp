// The ban, kick and follower-notify confirmations against the lab's channel
// server: what it receives after OK, nothing after Cancel, the close button,
// Escape or Return, and names shown as plain text.
#include <QLabel>
#include <QLineEdit>
#include <functional>

#include "HomeTestSupport.h"
#include "src/GUI/src/confirm/BanUserWidget.h"
#include "src/GUI/src/confirm/KickUserWidget.h"
#include "src/GUI/src/confirm/NotifyWidget.h"
#include "src/GUI/src/res/UiText.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/network/ZVChannelTcp.h"

using ManagerNS::CChannelManager;

namespace
{
// The viewer the ban and kick dialogs are opened for; their frames must carry this id as UserId.
const int kViewer = 900003;

// Signed in as a broadcaster and joined to a lobby channel, so the channel
// connection is up.
void JoinLobbyChannel()
{
    // Signs in as user 100001, which the notify test later expects as the frame's UserId.
    hometest::StartServiceRoad();
    hometest::SignIn(100001);
    std::vector<channelInfoWrapperPtr_t> lobby;
    // The list is cleared before each call, so only a single fill of three lobby channels ends the
    // wait.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&]
        {
            lobby.clear();
            CChannelManager::Instance()->GetChannelList(lobby);
            return lobby.size() == 3;
        }));
    // Cases in the same process may already have joined 500002; returning here avoids a second
    // join.
    if (CChannelManager::Instance()->GetChannelId() == 500002)
        return;
    // The second lobby entry is expected to be 500002, the id the wait below checks.
    CChannelManager::Instance()->JoinChannel_0(lobby[1]);
    ASSERT_TRUE(testsupport::PumpUntil([] { return CChannelManager::Instance()->GetChannelId() == 500002; }));
}

// What the user does in the open dialog.
enum class Action
{
    Ok,
    Cancel,
    Close,
    Escape,
    ReturnThenCancel,
};

// The text is set before acting, so after OK it becomes the frame's Reason or Content exactly as
// typed.
void Act(QWidget* dialog, Action action, const QString& text)
{
    auto* edit = dialog->findChild<QLineEdit*>("inputEdit");
    edit->setText(text);
    switch (action)
    {
    case Action::Ok:
        testsupport::ClickChild(dialog, "okButton");
        break;
    case Action::Cancel:
        testsupport::ClickChild(dialog, "cancelButton");
        break;
    case Action::Close:
        testsupport::ClickChild(dialog, "closeButton");
        break;
    case Action::Escape:
        testsupport::PressKey(dialog, Qt::Key_Escape);
        break;
    // Neither Return nor Enter in the edit may accept the dialog; it must still be visible before
    // Cancel closes it.
    case Action::ReturnThenCancel:
        edit->setFocus();
        testsupport::PressKey(edit, Qt::Key_Return);
        testsupport::PressKey(edit, Qt::Key_Enter);
        EXPECT_TRUE(dialog->isVisible());
        testsupport::ClickChild(dialog, "cancelButton");
        break;
    }
}

struct Case
{
    const char* name;
    Action action;
    QString text;
};
// Only the two OK cases send anything. The Thai reason with quotes and parentheses checks that the
// text reaches the frame unchanged.
const Case kCases[] = {
    {"OK, empty reason", Action::Ok, ""},
    {"OK, Thai reason with quotes", Action::Ok, QString::fromUtf8("พูดไม่สุภาพ \"again\" (2)")},
    {"Cancel", Action::Cancel, "no"},
    {"close button", Action::Close, "no"},
    {"Escape", Action::Escape, "no"},
    {"Return, then Cancel", Action::ReturnThenCancel, "no"},
};

// Runs the dialog once through `show`, acting as the case says; the frames of
// `command` the lab received meanwhile.
std::vector<rapidjson::Document> RunCase(const Case& c, int command, const std::function<int()>& show, int* result,
                                        const char* screenshot, const std::function<void(QWidget*)>& inspect)
{
    // Taken before the dialog opens, so only frames sent during this run count.
    const int mark = hometest::JournalMark();
    bool acted = false;
    // The handler acts inside the modal dialog while show() is still blocked; `acted` is checked
    // after show() returns to catch a dialog that never opened.
    testsupport::AnswerNextModal(
        [&](QWidget* dialog)
        {
            if (screenshot != nullptr)
                testsupport::SaveScreenshot(dialog, screenshot);
            if (inspect)
                inspect(dialog);
            Act(dialog, c.action, c.text);
            acted = true;
        });
    *result = show();
    EXPECT_TRUE(acted) << c.name;
    std::vector<rapidjson::Document> frames;
    // A sent request reaches the lab's journal shortly; a refused one never does.
    const bool sends = c.action == Action::Ok;
    if (sends)
        EXPECT_TRUE(testsupport::PumpUntil([&] { return !hometest::ChannelFrames(command, mark).empty(); }))
            << c.name;
    else
        testsupport::PumpFor(std::chrono::milliseconds(300));
    for (const std::string& text : hometest::ChannelFrames(command, mark))
    {
        frames.emplace_back();
        frames.back().Parse(text.c_str());
    }
    return frames;
}

// A missing or non-string member gives an empty string, so a bad frame fails the comparison rather
// than tripping rapidjson on a missing member.
std::string Str(const rapidjson::Value& frame, const char* name)
{
    return frame.HasMember(name) && frame[name].IsString() ? frame[name].GetString() : std::string();
}
// The same holds for numbers: a missing or non-numeric member gives -12345, which no expected
// value uses.
int Int(const rapidjson::Value& frame, const char* name)
{
    return frame.HasMember(name) && frame[name].IsNumber() ? frame[name].GetInt() : -12345;
}

// Every case of kCases through one confirmation: 0 and no frame unless OK; 1
// and exactly one frame after OK, which `check` looks at.
void RunAllCases(int command, const std::function<int()>& show, const char* screenshot,
                 const std::function<void(const rapidjson::Value& frame, const Case& c)>& check,
                 const std::function<void(QWidget*)>& inspect = nullptr)
{
    // The screenshot is taken only for the first case, which is the dialog as it first opens.
    bool shot = false;
    for (const Case& c : kCases)
    {
        int result = -1;
        const auto frames = RunCase(c, command, show, &result, shot ? nullptr : screenshot, inspect);
        shot = true;
        // Non-OK actions must return 0 and leave no frame in the journal.
        if (c.action != Action::Ok)
        {
            EXPECT_EQ(0, result) << c.name;
            EXPECT_TRUE(frames.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(1, result) << c.name;
        // A failure here returns from RunAllCases, so later cases of that test are skipped.
        ASSERT_EQ(1u, frames.size()) << c.name;
        check(frames[0], c);
    }
}
}  // namespace

TEST(Confirmations, BanSendsItsRequestOnlyOnOk)
{
    testsupport::GuiApp();
    ASSERT_NO_FATAL_FAILURE(JoinLobbyChannel());
    // 130 is the frame command the journal is filtered by; the show lambda returns the dialog's
    // result.
    RunAllCases(
        130, [] { return BanUserWidget::ShowBanDialog(kViewer, "viewer3", nullptr); }, "confirm_ban",
        [](const rapidjson::Value& f, const Case& c)
        {
            EXPECT_EQ(kViewer, Int(f, "UserId"));
            EXPECT_EQ(1, Int(f, "BanType"));
            EXPECT_EQ(0, Int(f, "Duration"));
            // For the empty-reason case the frame's Reason must be an empty string, not absent,
            // since Str returns "" either way.
            EXPECT_EQ(c.text.toStdString(), Str(f, "Reason")) << c.name;
            EXPECT_EQ("", Str(f, "Memo"));
            EXPECT_EQ(0, Int(f, "SubChannelId"));
        });
}

TEST(Confirmations, KickSendsItsRequestOnlyOnOk)
{
    testsupport::GuiApp();
    ASSERT_NO_FATAL_FAILURE(JoinLobbyChannel());
    RunAllCases(
        131, [] { return KickUserWidget::ShowKickDialog(kViewer, "viewer3", nullptr); }, "confirm_kick",
        [](const rapidjson::Value& f, const Case& c)
        {
            EXPECT_EQ(kViewer, Int(f, "UserId"));
            EXPECT_EQ(0, Int(f, "SubChannelId"));
            EXPECT_EQ(900, Int(f, "Duration"));
            EXPECT_EQ(c.text.toStdString(), Str(f, "Reason")) << c.name;
        });
}

TEST(Confirmations, FollowerNotifySendsItsMessageOnlyOnOkAndSpeaksEnglish)
{
    testsupport::GuiApp();
    ASSERT_NO_FATAL_FAILURE(JoinLobbyChannel());
    // Counts openings through `inspect`, which must equal the number of cases after the run.
    int dialogs = 0;
    RunAllCases(
        196, [] { return NotifyWidget::ShowNotifyDialog(nullptr); }, "confirm_notify",
        [](const rapidjson::Value& f, const Case& c)
        {
            // The sender is the signed-in broadcaster, not a target user, because the notify
            // dialog takes no user.
            EXPECT_EQ(100001, Int(f, "UserId"));
            EXPECT_EQ(c.text.toStdString(), Str(f, "Content")) << c.name;
        },
        [&](QWidget* dialog)
        {
            ++dialogs;
            // English even though the Thai tables are loaded.
            EXPECT_EQ("Are you sure you want to notify all online followers?",
                      dialog->findChild<QLabel*>("msgLabel")->text());
            EXPECT_EQ("Notify Followers", dialog->findChild<QLabel*>("title")->text());
        });
    EXPECT_EQ(static_cast<int>(sizeof(kCases) / sizeof(kCases[0])), dialogs);
}

TEST(Confirmations, NamesAreShownAsPlainTextWithTheUserId)
{
    testsupport::GuiApp();
    // Markup, Thai text and an entity must all appear literally. For example, "<b>Nok</b> (2)"
    // shows as typed, followed by "(900007)".
    const QString names[] = {"<b>Nok</b> (2)", QString::fromUtf8("นก 99 (ไทย)"), "a&amp;b"};
    for (const QString& name : names)
    {
        BanUserWidget ban;
        ban.SetUserInfo(900007, name);
        auto* user = ban.findChild<QLabel*>("userLabel");
        EXPECT_EQ(Qt::PlainText, user->textFormat());
        // The id follows the name directly in parentheses, with no space.
        EXPECT_EQ(name + "(900007)", user->text());
        EXPECT_EQ(TextNS::trans("Are you sure you want to ban this user:"),
                  ban.findChild<QLabel*>("msgLabel")->text());
        // The kick dialog is held to the same plain-text rule as ban, checked for each name.
        KickUserWidget kick;
        kick.SetUserInfo(900007, name);
        EXPECT_EQ(name + "(900007)", kick.findChild<QLabel*>("userLabel")->text());
        EXPECT_EQ(Qt::PlainText, kick.findChild<QLabel*>("userLabel")->textFormat());
    }
}
