// The broadcaster panel against the service lab: the card filled from the
// lab's user, the popups as the user meets them, and logging out from the own
// channel.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <stdlib.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QrDecode.h"
#include "src/GUI/src/singer/ProfileWidget.h"
#include "src/GUI/src/singer/SingerInfoPanel.h"
#include "src/GUI/src/singer/TopupWidget.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/GUI/src/widgets/QRWidget.h"
#include "src/GUI/src/widgets/RoundAvatarLabel.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/main/TopupUrlBuilder.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/network/ZVPrimaryTcp.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "src/logic/res/GiftManager.h"
#include "src/logic/streaming/StreamingManager.h"
#include "support/QuickServiceRoad.h"
#include "support/LabProcess.h"
#include "support/LabTestMain.h"
#include "support/TempDir.h"
#include "support/WindowTestKit.h"

namespace
{
using testsupport::PumpUntil;

corvane::test::LabProcess* g_lab = nullptr;
const int kSinger = 100001;

// Leave requests (BroadcastRequest 10001) the lab's channel server received
// since its journal was cleared.
int LeaveFrames()
{
    std::string reply;
    g_lab->Control("GET", "/control/journal?server=channel&kind=frame", "", &reply);
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    int n = 0;
    if (doc.IsObject() && doc.HasMember("entries"))
        for (const auto& e : doc["entries"].GetArray())
        {
            if (e["command"].GetInt() != 4 || !e.HasMember("message"))
                continue;
            rapidjson::StringBuffer text;
            rapidjson::Writer<rapidjson::StringBuffer> writer(text);
            e["message"].Accept(writer);
            n += std::string(text.GetString()).find("10001") != std::string::npos;
        }
    return n;
}

QString Text(QWidget* root, const char* name)
{
    QLabel* label = root->findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("<none>");
}

int Page(QWidget* panel) { return panel->findChild<QStackedWidget*>("stackedWidget")->currentIndex(); }

class SingerPanelLabTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testsupport::UseProgramProcessorsWithQuickReconnects();
        ManagerNS::CChannelManager::Instance()->Init();
        ASSERT_TRUE(ManagerNS::CStreamingManager::Instance().Init());
        ManagerNS::CGiftManager::Instance()->Init();
        ASSERT_TRUE(testsupport::ConnectAuthRoad());
    }
    static void TearDownTestSuite()
    {
        testsupport::StopServiceRoad();
        // The engine goes while the recording engine's state still exists.
        ManagerNS::CStreamingManager::Instance().UnInit();
    }

    void SetUp() override
    {
        testsupport::LoadStringTablesOnce();
        WebLoginNS::SetShowWebLogin([this] { ++signInShown; });
        panel.reset(new SingerInfoPanel(nullptr));
        panel->show();
    }
    void TearDown() override
    {
        panel.reset();
        WebLoginNS::SetShowWebLogin(nullptr);
    }

    void SignIn()
    {
        ManagerNS::CLoginManager* login = ManagerNS::CLoginManager::Instance();
        login->LoginWithQELcode(g_lab->SignInCode(kSinger));
        ASSERT_TRUE(PumpUntil([&] { return login->IsLoggedIn() && Page(panel.get()) == 1; }));
    }

    // Opens the profile popup with a click on the nick name.
    ProfileWidget* OpenProfile()
    {
        EXPECT_TRUE(testsupport::ClickChild(panel.get(), "nickname"));
        ProfileWidget* popup = panel->GetProfilePopup();
        EXPECT_TRUE(PumpUntil([&] { return popup->isVisible(); }));
        return popup;
    }

    int signInShown = 0;
    std::unique_ptr<SingerInfoPanel> panel;
};

TEST_F(SingerPanelLabTest, CardFollowsTheLabsUserAndThePopupsOpenAndClose)
{
    // Signed out: the emblem and Login, which opens the sign-in window.
    EXPECT_EQ(0, Page(panel.get()));
    EXPECT_FALSE(panel->findChild<QWidget*>("topupWidget")->isVisibleTo(panel.get()));
    testsupport::SaveScreenshot(panel.get(), "singer_panel_signed_out");
    ASSERT_TRUE(testsupport::ClickChild(panel.get(), "loginButton"));
    EXPECT_EQ(1, signInShown);

    SignIn();
    const QString name = QString::fromUtf8("สมชาย ร้องเพลง");
    QLabel* nickname = panel->findChild<QLabel*>("nickname");
    EXPECT_TRUE(nickname->toolTip().contains(name));
    // Shown whole, or cut with an ellipsis where it would run into the arrow.
    EXPECT_TRUE(nickname->text() == name ||
                (nickname->text().endsWith(QChar(0x2026)) && name.startsWith(nickname->text().chopped(1))))
        << nickname->text().toStdString();
    EXPECT_EQ(QStringLiteral("100001"), Text(panel.get(), "userId"));
    // Balance and following from the lab's replies; the follower count from its web API.
    ASSERT_TRUE(PumpUntil([&] { return Text(panel.get(), "currencyLabel") == "1,200"; }))
        << Text(panel.get(), "currencyLabel").toStdString();
    ASSERT_TRUE(PumpUntil([&] { return Text(panel.get(), "followingLabel") == "2"; }));
    ManagerNS::CMyInfoManager* me = ManagerNS::CMyInfoManager::Instance();
    ManagerNS::AuthHttpAPI::ReqMyFollowerInfo(me->GetUserId(), me->GetEncodedSessionKey());
    ASSERT_TRUE(PumpUntil([&] { return Text(panel.get(), "followedLabel") == "57"; }));
    // The avatar comes from the lab's avatar server, cut round.
    RoundAvatarLabel* avatar = panel->findChild<RoundAvatarLabel*>("avatar1");
    ASSERT_TRUE(PumpUntil([&] { return !avatar->pixmap(Qt::ReturnByValue).isNull(); }));
    const QImage round = avatar->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(QSize(64, 64), round.size());
    EXPECT_EQ(0, qAlpha(round.pixel(0, 0)));
    EXPECT_EQ(255, qAlpha(round.pixel(32, 32)));
    testsupport::SaveScreenshot(panel.get(), "singer_panel_signed_in");

    // Login while signed in: nothing.
    panel->on_loginButton_clicked();
    EXPECT_EQ(1, signInShown);

    // The profile popup opens right below the nick name...
    ProfileWidget* popup = OpenProfile();
    EXPECT_EQ(nickname->mapToGlobal(QPoint(0, nickname->height())), popup->pos());
    testsupport::SaveScreenshot(popup, "singer_profile_popup");
    // ...and a click anywhere else closes it.
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 270));
    ASSERT_TRUE(PumpUntil([&] { return !popup->isVisible(); }));
    EXPECT_EQ(1, Page(panel.get()));
    // The arrow beside the name opens it too.
    ASSERT_TRUE(testsupport::ClickChild(panel.get(), "profileLabel"));
    ASSERT_TRUE(PumpUntil([&] { return popup->isVisible(); }));
    popup->hide();

    // The top-up popup (its row stays hidden) carries the link of this user as its QR code.
    TopupWidget* topup = panel->GetTopupPopup();
    panel->on_topupButton_clicked();
    ASSERT_TRUE(PumpUntil([&] { return topup->isVisible(); }));
    std::string link;
    ASSERT_TRUE(CTopupUrlBuilder::Instance().BuildTopupUrl(link, kSinger));
    EXPECT_EQ(0u, link.find(ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::TopUp) + "/u"));
    const std::vector<std::string> found = singertest::DecodeQr(topup->CodeWidget()->grab().toImage());
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(link, found[0]);
    testsupport::SaveScreenshot(topup, "singer_topup_popup");
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 270));
    ASSERT_TRUE(PumpUntil([&] { return !topup->isVisible(); }));
}

TEST_F(SingerPanelLabTest, LogoutInTheOwnChannelAsksOnceThenLeavesAndSignsOut)
{
    SignIn();
    ManagerNS::CChannelManager* channel = ManagerNS::CChannelManager::Instance();
    std::vector<channelInfoWrapperPtr_t> mine;
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            mine.clear();
            channel->GetMyChannelList(mine);
            return !mine.empty();
        }));
    channel->StartStreaming();
    ASSERT_TRUE(PumpUntil([&] { return channel->IsInChannel() && channel->IsInMyChannel(); }));
    g_lab->Control("DELETE", "/control/journal");

    // Refused: the broadcast and the sign-in stay.
    int asked = 0;
    ProfileWidget* popup = OpenProfile();
    testsupport::AnswerNextModal(
        [&](QWidget* box)
        {
            ++asked;
            testsupport::ClickChild(box, "cancelButton");
        });
    ASSERT_TRUE(testsupport::ClickChild(popup, "logoutButton"));
    EXPECT_EQ(1, asked);
    EXPECT_TRUE(channel->IsInMyChannel());
    EXPECT_TRUE(ManagerNS::CLoginManager::Instance()->IsLoggedIn());
    EXPECT_EQ(0, LeaveFrames());
    EXPECT_EQ(1, Page(panel.get()));

    // Confirmed: the stream stops, then the sign-out shows the login page.
    popup = OpenProfile();
    testsupport::AnswerNextModal(
        [&](QWidget* box)
        {
            ++asked;
            testsupport::ClickChild(box, "okButton");
        });
    ASSERT_TRUE(testsupport::ClickChild(popup, "logoutButton"));
    EXPECT_EQ(2, asked);
    EXPECT_FALSE(channel->IsInChannel());
    ASSERT_TRUE(PumpUntil([] { return LeaveFrames() == 1; }));
    EXPECT_FALSE(ManagerNS::CLoginManager::Instance()->IsLoggedIn());
    EXPECT_EQ(0, Page(panel.get()));
}
}  // namespace

int main(int argc, char** argv)
{
    // The recording engine in place of the program's.
    ::setenv("CORVANE_ENGINE_LIBRARY", FAKE_ENGINE_PATH, 1);
    return testsupport::RunTestsWithLab(argc, argv, "singer-home", g_lab,
                                        [](int&, char**)
                                        {
                                            testsupport::GuiApp();
                                            return std::unique_ptr<QCoreApplication>();
                                        });
}
