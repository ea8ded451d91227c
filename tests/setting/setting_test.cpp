// The settings dialog: its pages filled from the streaming driver's setting,
// Apply and Cancel per page and what then reaches the engine, the camera preview
// started and stopped with the video page (recording engine and the real
// engine's test pattern), the lab-test server page, and the banned-user table
// with unban. Screenshots of each page land in build/artifacts/screens/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageLogContext>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTableWidget>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeEngineAccess.h"
#include "program/ProgramTestSupport.h"
#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/setting/SettingWidget.h"
#include "src/logic/data/BannedUserWrapper.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/streaming/StreamingManager.h"
#include "support/QtWait.h"
#include "support/WindowTestKit.h"

using namespace std::chrono_literals;
using ManagerNS::CStreamingManager;
using ManagerNS::StreamingSetting;
using Calls = std::vector<std::string>;
namespace sdk = nsStreamSDK;

namespace
{
class Sink : public sdk::SourceFilterInterface
{
public:
    void InputFrame(const void*, unsigned, int) override {}
};

bool Contains(const Calls& calls, const std::string& part)
{
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& call) { return call.find(part) != std::string::npos; });
}

// The first call that begins with `head`, empty when none does.
std::string FirstCall(const Calls& calls, const std::string& head)
{
    for (const auto& call : calls)
        if (call.rfind(head, 0) == 0)
            return call;
    return std::string();
}

// The name the recording engine gave the source of the first CreateSource(type).
std::string CreatedSource(const Calls& calls, int type)
{
    const std::string call = FirstCall(calls, "CreateSource(" + std::to_string(type) + ")");
    const size_t arrow = call.rfind("->");
    return arrow == std::string::npos ? std::string() : call.substr(arrow + 2);
}

std::string Device(const std::string& id) { return std::string(sdk::kDeviceKey) + "=" + id + "]"; }

boost::shared_ptr<DataNS::CBannedUserWrapper> Banned(int userId, const char* name)
{
    DataNS::CBannedUserWrapper::Info info;
    info.set_userid(userId);
    info.set_expirydate(0);
    info.set_adminid(100001);
    if (name)
        info.set_username(name);
    return boost::shared_ptr<DataNS::CBannedUserWrapper>(new DataNS::CBannedUserWrapper(info));
}

// What the dialog asked of the channel session.
struct ChannelRecord
{
    int subChannelId = 5;
    bool inMyChannel = false;
    std::vector<boost::shared_ptr<DataNS::CBannedUserWrapper>> banned;
    std::vector<std::pair<int, std::wstring>> listRequests;
    std::vector<std::pair<int, int>> unbans;  // user id, sub-channel id
};

// Lab-test mode for one test.
class LabTestMode
{
public:
    explicit LabTestMode(bool on) : m_saved(AppStartupSetting().bLabTest) { AppStartupSetting().bLabTest = on; }
    ~LabTestMode() { AppStartupSetting().bLabTest = m_saved; }

private:
    bool m_saved;
};

// The dialog as ShowSettingDialog builds it, shown without a modal loop.
struct OpenDialog
{
    OpenDialog(CStreamingManager& manager, ChannelRecord& channel) : frame(nullptr, true)
    {
        SettingLinks links;
        links.streaming = &manager;
        links.subChannelId = [&channel] { return channel.subChannelId; };
        links.isInMyChannel = [&channel] { return channel.inMyChannel; };
        links.bannedUsers = [&channel] { return channel.banned; };
        links.requestBannedUserList = [&channel](int sub, const std::wstring& pattern)
        { channel.listRequests.emplace_back(sub, pattern); };
        links.unBanId = [&channel](int user, int sub) { channel.unbans.emplace_back(user, sub); };
        content = new SettingWidget(&frame, links);
        frame.SetContentWidget(content);
        frame.SetTitle(TextNS::trans("Settings"));
        frame.adjustSize();
        frame.show();
        testsupport::PumpFor(10ms);
    }
    template <class T>
    T* Child(const char* name)
    {
        T* child = content->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    int Page() { return Child<QStackedWidget>("stackedWidget")->currentIndex(); }
    // Clicks like a user; false when the button is not there or not visible.
    bool Click(const char* name)
    {
        auto* button = Child<QPushButton>(name);
        if (!button || !button->isVisible())
            return false;
        const bool clicked = testsupport::ClickChild(content, name);
        testsupport::PumpFor(5ms);
        return clicked;
    }
    QTableWidget* Table() { return Child<QTableWidget>("banTable"); }
    QStringList Column(int column)
    {
        QStringList texts;
        for (int row = 0; row < Table()->rowCount(); ++row)
            texts << (Table()->item(row, column) ? Table()->item(row, column)->text() : QString("<none>"));
        return texts;
    }

    CommonDialog frame;
    SettingWidget* content;
};

class SettingDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::GuiApp();
        testsupport::LoadStringTablesOnce();
        StartDriver();
    }
    void StartDriver()
    {
        Fake().Reset();
        manager = std::make_unique<CStreamingManager>(FakeLibrary());
        ASSERT_TRUE(manager->Init());
        Fake().Take();
    }
    void TearDown() override
    {
        dialog.reset();
        manager.reset();
    }
    OpenDialog& Open()
    {
        dialog = std::make_unique<OpenDialog>(*manager, channel);
        return *dialog;
    }
    StreamingSetting& Setting() { return manager->GetStreamingSetting(); }

    ChannelRecord channel;
    std::unique_ptr<CStreamingManager> manager;
    std::unique_ptr<OpenDialog> dialog;
};

// The texts the program shows when started with -en: the keys themselves, as no
// string table is loaded in the case's process (CTest runs each case alone, and
// a run of the whole program runs these first).
class SettingDialogEnglishTest : public SettingDialogTest
{
protected:
    void SetUp() override
    {
        testsupport::GuiApp();
        StartDriver();
    }
};

// The table's columns lie within its viewport, each wide enough for its header text.
bool ColumnsFit(QTableWidget* table)
{
    const QHeaderView* header = table->horizontalHeader();
    return !table->horizontalScrollBar()->isVisible() && header->length() <= table->viewport()->width() &&
           header->sectionSize(2) >= header->sectionSizeHint(2) &&
           header->sectionSize(1) >= header->sectionSizeHint(1);
}
}  // namespace

// The Ban List's columns fit its frame in English, empty and with more rows than
// it shows at once (the vertical scroll bar then takes part of the width): no
// horizontal scroll bar, the "User Name" column not cut at the right.
TEST_F(SettingDialogEnglishTest, BanListColumnsFitTheFrame)
{
    ASSERT_EQ(TextNS::trans("User Name"), "User Name") << "string tables loaded earlier in this process";
    OpenDialog& d = Open();
    ASSERT_TRUE(d.Click("banListButton"));
    QTableWidget* table = d.Table();
    for (const int rows : {0, 30})
    {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        channel.banned.clear();
        for (int i = 0; i < rows; ++i)
            channel.banned.push_back(Banned(100000 + i, "viewer"));
        N::BannedUserListNotifyManager().Notify();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return table->rowCount() == rows; }, 5s));
        QScrollBar* vertical = table->verticalScrollBar();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return vertical->isVisible() == (rows > 0); }, 5s));
        // Column widths settle after the rows are laid out.
        testsupport::PumpUntil([&] { return ColumnsFit(table); }, 2s);
        const QHeaderView* header = table->horizontalHeader();
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        EXPECT_LE(header->length(), table->viewport()->width())
            << "columns " << header->sectionSize(0) << "+" << header->sectionSize(1) << "+"
            << header->sectionSize(2);
        for (int column : {1, 2})
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
                << header->model()->headerData(column, Qt::Horizontal).toString().toStdString();
        EXPECT_EQ(header->sectionSize(0), 40);
    }
    testsupport::SaveScreenshot(&d.frame, "settings_banlist_english");
}

TEST_F(SettingDialogTest, PagesShowTheStoredSetting)
{
    struct Case
    {
        std::string camera;
        int resolution, mic, speaker;
        int cameraIndex, qualityIndex;
        bool micChecked, loopbackChecked;
    };
    const Case cases[] = {
        {"cam2", 1, 0, 1, 1, 1, false, true},
        {"cam1", 0, 1, 0, 0, 0, true, false},
        {"unplugged", 7, 1, 1, 0, 0, true, true},  // unknown camera and preset: the first of each
        {"", -1, 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.camera + " " + std::to_string(c.resolution));
        Setting().camera = c.camera;
        Setting().resolution = c.resolution;
        Setting().micEnabled = c.mic;
        Setting().speakerEnabled = c.speaker;
        Setting().server = "rtmp://127.0.0.1:19350/live/";
        Setting().token = "stream-7?uid=1";
        OpenDialog& d = Open();
        auto* devices = d.Child<QComboBox>("videoDevices");
        ASSERT_EQ(devices->count(), 2);
        EXPECT_EQ(devices->itemText(1), "Cam Two");
        EXPECT_EQ(devices->itemData(1).toString(), "cam2");
        EXPECT_EQ(devices->currentIndex(), c.cameraIndex);
        auto* quality = d.Child<QComboBox>("videoQuality");
        ASSERT_EQ(quality->count(), 2);
        EXPECT_EQ(quality->itemText(0), "Normal");
        EXPECT_EQ(quality->itemText(1), "Smooth");
        EXPECT_EQ(quality->currentIndex(), c.qualityIndex);
        EXPECT_EQ(d.Child<QCheckBox>("mic")->isChecked(), c.micChecked);
        EXPECT_EQ(d.Child<QCheckBox>("loopback")->isChecked(), c.loopbackChecked);
        EXPECT_EQ(d.Child<QLineEdit>("rtmpServer")->text(), "rtmp://127.0.0.1:19350/live/");
        EXPECT_EQ(d.Child<QLineEdit>("rtmpKey")->text(), "stream-7?uid=1");
        EXPECT_EQ(d.Child<QLabel>("versionLabel")->text(), "version:1.0.17");
        EXPECT_EQ(d.Child<QLabel>("cameraLbl")->text(), TextNS::trans("Camera"));
        EXPECT_EQ(d.Child<QPushButton>("unBanButton")->text(), TextNS::trans("Unban"));
        // Opening never changes the setting.
        EXPECT_EQ(Setting().camera, c.camera);
        EXPECT_EQ(Setting().resolution, c.resolution);
    }
    // Each opening asked once for the room's banned users, with no search text.
    ASSERT_EQ(channel.listRequests.size(), std::size(cases));
    EXPECT_EQ(channel.listRequests[0], std::make_pair(5, std::wstring()));
}

TEST_F(SettingDialogTest, TwoCamerasWithOneIdSelectTheLast)
{
    Fake().cameras = {{"Front", "same"}, {"Back", "same"}, {"Other", "other"}};
    Setting().camera = "same";
    OpenDialog& d = Open();
    EXPECT_EQ(d.Child<QComboBox>("videoDevices")->currentIndex(), 1);
}

TEST_F(SettingDialogTest, NoCameraLeavesTheListEmptyStoresAnEmptyCameraAndStartsNoPreview)
{
    Fake().cameras.clear();
    OpenDialog& d = Open();
    EXPECT_EQ(d.Child<QComboBox>("videoDevices")->count(), 0);
    Fake().Take();
    ASSERT_TRUE(d.Click("videoButton"));
    EXPECT_FALSE(Contains(Fake().Take(), "SetSourceFilter"));
    ASSERT_TRUE(d.Click("videoApplyButton"));
    EXPECT_EQ(d.frame.result(), 1);
    EXPECT_EQ(Setting().camera, "");
}

TEST_F(SettingDialogTest, ServerPageOnlyInLabTestMode)
{
    for (bool lab : {false, true})
    {
        SCOPED_TRACE(lab ? "lab-test" : "production");
        LabTestMode mode(lab);
        OpenDialog& d = Open();
        EXPECT_EQ(d.Child<QPushButton>("serverButton")->isVisible(), lab);
        EXPECT_EQ(d.Page(), lab ? 0 : 2);
        EXPECT_EQ(d.Child<QPushButton>("serverButton")->isChecked(), lab);
        EXPECT_EQ(d.Child<QPushButton>("audioButton")->isChecked(), !lab);
        // The content keeps its designed size inside the frame on either page.
        EXPECT_EQ(d.content->size(), QSize(492, 340));
        EXPECT_TRUE(d.frame.rect().contains(d.content->geometry()));
        testsupport::SaveScreenshot(&d.frame, lab ? "settings_server" : "settings_audio");
    }
}

TEST_F(SettingDialogTest, MenuButtonsShowTheirPageAndStayTheOnlyOneChecked)
{
    LabTestMode mode(true);
    OpenDialog& d = Open();
    const std::pair<const char*, int> menu[] = {
        {"videoButton", 1}, {"banListButton", 3}, {"audioButton", 2}, {"serverButton", 0}, {"videoButton", 1}};
    for (const auto& [name, page] : menu)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(d.Click(name));
        EXPECT_EQ(d.Page(), page);
        for (const char* other : {"audioButton", "videoButton", "banListButton", "serverButton"})
            EXPECT_EQ(d.Child<QPushButton>(other)->isChecked(), std::string(other) == name) << other;
    }
}

// Opening the dialog says nothing on Qt's warning channel (an automatic slot
// connection that finds no child, say).
QStringList g_qtWarnings;
void KeepQtWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_qtWarnings << text;
}

TEST_F(SettingDialogTest, OpeningWarnsOfNothing)
{
    for (bool lab : {false, true})
    {
        SCOPED_TRACE(lab);
        LabTestMode mode(lab);
        g_qtWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(&KeepQtWarning);
        Open();
        qInstallMessageHandler(previous);
        EXPECT_TRUE(g_qtWarnings.isEmpty()) << g_qtWarnings.join('\n').toStdString();
        dialog.reset();
    }
}

// The setting every Apply and Cancel case starts from, with `change` made.
StreamingSetting Stored(const std::function<void(StreamingSetting&)>& change)
{
    StreamingSetting s;
    s.camera = "cam1";
    change(s);
    return s;
}

void ExpectSetting(const StreamingSetting& actual, const StreamingSetting& expected)
{
    EXPECT_EQ(actual.camera, expected.camera);
    EXPECT_EQ(actual.resolution, expected.resolution);
    EXPECT_EQ(actual.micEnabled, expected.micEnabled);
    EXPECT_EQ(actual.micVolume, expected.micVolume);
    EXPECT_EQ(actual.speakerEnabled, expected.speakerEnabled);
    EXPECT_EQ(actual.speakerVolume, expected.speakerVolume);
    EXPECT_EQ(actual.server, expected.server);
    EXPECT_EQ(actual.token, expected.token);
    EXPECT_EQ(actual.key, expected.key);
}

// Edits every page's controls in one opening, then clicks the menu button and
// the page's button.
void EditEveryPageThenClick(OpenDialog& d, const char* menu, const char* button)
{
    d.Child<QComboBox>("videoDevices")->setCurrentIndex(1);
    d.Child<QComboBox>("videoQuality")->setCurrentIndex(1);
    d.Child<QCheckBox>("mic")->setChecked(false);
    d.Child<QLineEdit>("rtmpServer")->setText("rtmp://127.0.0.1:1935/show/");
    d.Child<QLineEdit>("rtmpKey")->setText(QString::fromUtf8("key-\u00e9?uid=9"));
    ASSERT_TRUE(d.Click(menu));
    ASSERT_TRUE(d.Click(button));
}

// The page's Apply keeps only its own fields and accepts the dialog; the engine
// then gets those values when the broadcast starts (volumes in dB).
TEST_F(SettingDialogTest, ApplyStoresOnlyItsPageAndTheEngineGetsIt)
{
    struct Case
    {
        const char* menu;
        const char* apply;
        StreamingSetting stored;
        std::function<void(const Calls&)> engine;
    };
    const Case cases[] = {
        {"videoButton", "videoApplyButton", Stored([](StreamingSetting& s) { s.camera = "cam2", s.resolution = 1; }),
         [](const Calls& calls)
         {
             EXPECT_TRUE(Contains(calls, std::string(sdk::kVideoBitrateKey) + "=200;"));  // "Smooth"
             EXPECT_NE(FirstCall(calls, "CreateSource(0)").find(Device("cam2")), std::string::npos);
             EXPECT_FALSE(CreatedSource(calls, sdk::SourceMicrophone).empty());
         }},
        {"audioButton", "audioApplyButton", Stored([](StreamingSetting& s) { s.micEnabled = 0; }),
         [](const Calls& calls)
         {
             // The microphone is off: no source for it. The speaker is captured at its volume in dB (20 %).
             EXPECT_TRUE(CreatedSource(calls, sdk::SourceMicrophone).empty());
             const std::string speaker = CreatedSource(calls, sdk::SourceSpeaker);
             ASSERT_FALSE(speaker.empty());
             EXPECT_TRUE(Contains(calls, "SetSourceVolumeDb(" + speaker + ",-13.9794)"));
             EXPECT_TRUE(Contains(calls, std::string(sdk::kVideoBitrateKey) + "=400;"));
             EXPECT_NE(FirstCall(calls, "CreateSource(0)").find(Device("cam1")), std::string::npos);
         }},
        {"serverButton", "rtmpApplyButton",
         Stored([](StreamingSetting& s) { s.server = "rtmp://127.0.0.1:1935/show/", s.token = "key-\u00e9?uid=9"; }),
         [](const Calls& calls)
         {
             const std::string config = FirstCall(calls, "SetStreamConfig");
             EXPECT_NE(config.find("=rtmp://127.0.0.1:1935/show/"), std::string::npos) << config;
             EXPECT_NE(config.find("=key-\u00e9?uid=9"), std::string::npos) << config;
         }},
    };
    LabTestMode mode(true);
    auto sink = std::make_shared<Sink>();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.apply);
        Setting() = Stored([](StreamingSetting&) {});
        OpenDialog& d = Open();
        EditEveryPageThenClick(d, c.menu, c.apply);
        EXPECT_EQ(d.frame.result(), 1);
        EXPECT_FALSE(d.frame.isVisible());
        ExpectSetting(Setting(), c.stored);
        dialog.reset();

        manager->SetFilterInterface(sink);
        Fake().Take();
        ASSERT_TRUE(manager->StartStreaming());
        c.engine(Fake().Take());
        manager->StopStreaming(true);
        // A fresh driver for the next case, with no sources left from this one.
        manager = std::make_unique<CStreamingManager>(FakeLibrary());
        ASSERT_TRUE(manager->Init());
    }
}

TEST_F(SettingDialogTest, CancelStoresNothing)
{
    LabTestMode mode(true);
    for (const auto& [menu, cancel] : std::vector<std::pair<const char*, const char*>>{
             {"videoButton", "videoCancelButton"},
             {"audioButton", "audioCancelButton"},
             {"serverButton", "rtmpCancelButton"},
             {"banListButton", "banCancelButton"}})
    {
        SCOPED_TRACE(cancel);
        Setting() = Stored([](StreamingSetting&) {});
        OpenDialog& d = Open();
        EditEveryPageThenClick(d, menu, cancel);
        EXPECT_EQ(d.frame.result(), 0);
        EXPECT_FALSE(d.frame.isVisible());
        ExpectSetting(Setting(), Stored([](StreamingSetting&) {}));
    }
}

// The preview runs while the video page is shown, with the camera selected when
// the page was shown; leaving the page or closing the dialog detaches it.
TEST_F(SettingDialogTest, VideoPageStartsAndStopsTheCameraPreview)
{
    Setting().camera = "cam1";
    OpenDialog& d = Open();
    EXPECT_EQ(Fake().Take(), Calls{"GetCameraList"});  // no camera opened before the page is shown

    ASSERT_TRUE(d.Click("videoButton"));
    Calls calls = Fake().Take();
    std::string source = CreatedSource(calls, sdk::SourceCamera);
    ASSERT_FALSE(source.empty());
    EXPECT_NE(FirstCall(calls, "CreateSource(0)").find(Device("cam1")), std::string::npos);
    EXPECT_TRUE(Contains(calls, "SetSourceFilter(" + source + ",sink)"));

    // A new selection waits for the next showing.
    d.Child<QComboBox>("videoDevices")->setCurrentIndex(1);
    testsupport::PumpFor(5ms);
    EXPECT_TRUE(Fake().Take().empty());

    ASSERT_TRUE(d.Click("audioButton"));
    calls = Fake().Take();
    EXPECT_TRUE(Contains(calls, "drop " + source));
    EXPECT_TRUE(Contains(calls, "SetSourceFilter(null,null)"));

    ASSERT_TRUE(d.Click("videoButton"));
    calls = Fake().Take();
    source = CreatedSource(calls, sdk::SourceCamera);
    EXPECT_NE(FirstCall(calls, "CreateSource(0)").find(Device("cam2")), std::string::npos);
    EXPECT_EQ(Setting().camera, "cam1");  // previewing stores nothing

    // Closing the dialog on the video page detaches the preview before it goes.
    dialog.reset();
    calls = Fake().Take();
    EXPECT_TRUE(Contains(calls, "drop " + source));
    EXPECT_TRUE(Contains(calls, "SetSourceFilter(null,null)"));
}

TEST_F(SettingDialogTest, VideoPageLeavesTheEngineAloneWhileLiveInTheOwnRoom)
{
    channel.inMyChannel = true;
    OpenDialog& d = Open();
    Fake().Take();
    ASSERT_TRUE(d.Click("videoButton"));
    ASSERT_TRUE(d.Click("audioButton"));
    dialog.reset();
    EXPECT_EQ(Fake().Take(), Calls{});
}

// The go-live box is not modal: the own broadcast may start on the camera the
// video page's preview opened. Leaving the page or closing the dialog then takes
// only the preview's sink away; the broadcast keeps its camera.
TEST_F(SettingDialogTest, APreviewOpenWhenTheBroadcastWentLiveLeavesItTheCamera)
{
    const struct
    {
        const char* what;
        bool leavePageFirst;
    } cases[] = {{"closed on the video page", false}, {"page left, then closed", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        channel.inMyChannel = false;
        Setting().camera = "cam1";
        Setting().server = "rtmp://127.0.0.1/live/";
        Setting().token = "key";
        OpenDialog& d = Open();
        ASSERT_TRUE(d.Click("videoButton"));
        const std::string camera = CreatedSource(Fake().Take(), sdk::SourceCamera);
        ASSERT_FALSE(camera.empty());

        // Meanwhile the own room is joined and the broadcast starts.
        channel.inMyChannel = true;
        const auto page = std::make_shared<Sink>();
        manager->SetFilterInterface(page);
        ASSERT_TRUE(manager->StartStreaming());
        Calls calls = Fake().Take();
        EXPECT_FALSE(Contains(calls, "drop " + camera));

        if (c.leavePageFirst)
        {
            ASSERT_TRUE(d.Click("audioButton"));
            calls = Fake().Take();
            EXPECT_TRUE(Contains(calls, "SetSourceFilter(null,null)"));
            EXPECT_FALSE(Contains(calls, "drop "));
        }
        dialog.reset();
        calls = Fake().Take();
        EXPECT_FALSE(Contains(calls, "drop ")) << calls.size();
        EXPECT_EQ(Contains(calls, "SetSourceFilter(null,null)"), !c.leavePageFirst);
        manager->StopStreaming(true);
        Fake().Take();
    }
}

TEST_F(SettingDialogTest, BannedUsersFillTheTableAndUnbanSendsOneRequestPerTickedRow)
{
    programtest::LogCapture log;
    OpenDialog& d = Open();
    ASSERT_TRUE(d.Click("banListButton"));
    EXPECT_EQ(d.Table()->rowCount(), 0);
    EXPECT_EQ(d.Table()->columnCount(), 3);
    EXPECT_EQ(d.Table()->horizontalHeaderItem(1)->text(), TextNS::trans("User ID"));
    EXPECT_EQ(d.Table()->horizontalHeaderItem(2)->text(), TextNS::trans("User Name"));
    EXPECT_EQ(d.Table()->columnWidth(0), 40);

    // The reply arrives from the channel connection's side, off the GUI thread.
    channel.banned = {Banned(100004, "viewer four"), Banned(100005, nullptr)};
    testsupport::RaiseOnOtherThread([] { N::BannedUserListNotifyManager().Notify(); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d.Table()->rowCount() == 2; }, 5s));
    EXPECT_EQ(d.Column(1), (QStringList{"100004", "100005"}));
    EXPECT_EQ(d.Column(2), (QStringList{"viewer four", ""}));

    // A later list replaces the rows: nobody is listed twice.
    channel.banned.push_back(Banned(100006, "\xe0\xb8\x81 six"));
    N::BannedUserListNotifyManager().Notify();
    EXPECT_EQ(d.Column(1), (QStringList{"100004", "100005", "100006"}));
    EXPECT_EQ(d.Column(2)[2], QString::fromUtf8("\xe0\xb8\x81 six"));

    ASSERT_TRUE(d.Click("unBanButton"));
    EXPECT_TRUE(channel.unbans.empty());  // nothing ticked, nothing sent

    for (int row : {0, 2})
    {
        auto* tick = qobject_cast<QCheckBox*>(d.Table()->cellWidget(row, 0));
        ASSERT_NE(tick, nullptr);
        EXPECT_FALSE(tick->isChecked());
        tick->setChecked(true);
    }
    testsupport::SaveScreenshot(&d.frame, "settings_banlist");
    channel.subChannelId = 0;
    ASSERT_TRUE(d.Click("unBanButton"));
    EXPECT_EQ(channel.unbans, (std::vector<std::pair<int, int>>{{100004, 0}, {100006, 0}}));
    EXPECT_EQ(d.Table()->rowCount(), 3);  // rows stay until the server confirms
    EXPECT_EQ(d.frame.result(), 0);
    EXPECT_TRUE(d.frame.isVisible());

    // Confirmations: an id not listed changes nothing; a listed one goes.
    testsupport::RaiseOnOtherThread([] { N::UnBanIdNotifyManager().Notify(424242); });
    testsupport::PumpFor(30ms);
    EXPECT_EQ(d.Table()->rowCount(), 3);
    testsupport::RaiseOnOtherThread([] { N::UnBanIdNotifyManager().Notify(100004); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d.Table()->rowCount() == 2; }, 5s));
    EXPECT_EQ(d.Column(1), (QStringList{"100005", "100006"}));
    EXPECT_NE(log.Text().find("remove user id=100004 from ban list"), std::string::npos);
}

// The modal path the main window takes: the dialog's result comes back.
TEST(SettingDialogModalTest, ShowSettingDialogReturnsTheDecision)
{
    testsupport::GuiApp();
    for (const auto& [button, result] :
         std::vector<std::pair<const char*, int>>{{"audioApplyButton", 1}, {"audioCancelButton", 0}, {"closeButton", 0}})
    {
        SCOPED_TRACE(button);
        testsupport::AnswerNextModal([button = button](QWidget* box) { testsupport::ClickChild(box, button); });
        EXPECT_EQ(ShowSettingDialog(nullptr, "Settings"), result);
    }
}

// The real engine's test-pattern camera, switched to from a camera the machine
// does not have, previewed on the video page and stored by Apply.
TEST(SettingDialogEngineTest, VideoPageShowsTheTestPatternCameraAndApplyStoresIt)
{
    ::setenv("MERROW_TEST_CAMERA", "1", 1);
    testsupport::GuiApp();
    testsupport::LoadStringTablesOnce();
    ManagerNS::CEngineLibrary library(ENGINE_PATH);
    CStreamingManager manager(library);
    ASSERT_TRUE(manager.Init());
    manager.GetStreamingSetting().camera = "merrow:gone";
    ChannelRecord channel;
    {
        OpenDialog d(manager, channel);
        auto* devices = d.Child<QComboBox>("videoDevices");
        const int pattern = devices->findData("merrow:testpattern");
        ASSERT_GE(pattern, 0);
        devices->setCurrentIndex(pattern);
        ASSERT_TRUE(d.Click("videoButton"));
        auto* label = d.Child<QLabel>("videoLabel");
        // Frames arrive at the label's size and show moving colour bars.
        auto colours = [&]
        {
            const QImage frame = label->pixmap(Qt::ReturnByValue).toImage();
            QSet<QRgb> seen;
            for (int x = 0; !frame.isNull() && x < frame.width(); x += 8)
                seen.insert(frame.pixel(x, 5));
            return seen.size();
        };
        ASSERT_TRUE(testsupport::PumpUntil([&] { return colours() >= 4; }, 20s));
        EXPECT_EQ(label->pixmap(Qt::ReturnByValue).size(), label->size());
        testsupport::SaveScreenshot(&d.frame, "settings_video");
        ASSERT_TRUE(d.Click("videoApplyButton"));
        EXPECT_EQ(d.frame.result(), 1);
    }
    EXPECT_EQ(manager.GetStreamingSetting().camera, "merrow:testpattern");
    manager.UnInit();
}
