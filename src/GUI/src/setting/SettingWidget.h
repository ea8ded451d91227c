#pragma once
// The settings dialog: camera and video quality with a live preview, microphone
// and speaker capture, the banned users of the current room with unban, and, in
// lab-test mode only, the publishing server and stream key.
//
// Each page edits the streaming manager's current setting in memory: its Apply
// stores that page's fields alone and accepts the dialog, Cancel rejects it.
// Nothing is written to disk.
//
//   int accepted = ShowSettingDialog(mainWindow, TextNS::trans("Settings"));
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace Ui
{
class SettingWidget;
}
namespace HoskUI
{
class FilterInterface;
}
namespace ManagerNS
{
class CStreamingManager;
}
class QTableWidget;

// What the dialog works on. Program() reaches the streaming driver, the channel
// manager and the channel connection's requests; tests put in their own.
struct SettingLinks
{
    ManagerNS::CStreamingManager* streaming = nullptr;  // null: the program's driver
    std::function<int()> subChannelId;
    std::function<bool()> isInMyChannel;
    std::function<std::vector<boost::shared_ptr<DataNS::CBannedUserWrapper>>()> bannedUsers;
    std::function<void(int subChannelId, const std::wstring& pattern)> requestBannedUserList;
    std::function<void(int userId, int subChannelId)> unBanId;

    static SettingLinks Program();
};

// Builds a modal CommonDialog with a close button around a new SettingWidget,
// runs it and returns its result (1 applied, 0 cancelled or closed). Both are
// gone when it returns.
int ShowSettingDialog(QWidget* parent, QString title);

class SettingWidget : public QWidget
{
    Q_OBJECT

public:
    // The program's version as the menu shows it.
    static constexpr int kVersionMajor = 1;
    static constexpr int kVersionMinor = 0;
    static constexpr int kVersionBuild = 17;

    explicit SettingWidget(QWidget* parent);
    SettingWidget(QWidget* parent, SettingLinks links);
    ~SettingWidget() override;

signals:
    void okButtonClicked();
    void cancelButtonClicked();

public slots:
    void ProcessBannedUserList();
    void ProcessUnBanId(int nUserId);

    void on_unBanButton_clicked();
    void on_banCancelButton_clicked();
    void on_videoApplyButton_clicked();
    void on_videoCancelButton_clicked();
    void on_audioApplyButton_clicked();
    void on_audioCancelButton_clicked();
    void on_rtmpApplyButton_clicked();
    void on_rtmpCancelButton_clicked();
    void ProcessMenuButtonClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void __InitUI();
    void __FillVideoPage();
    void __FillBanTable();
    void __StartPreview();
    void __StopPreview();
    // True while the own broadcast is live (or going live in the own room).
    bool __BroadcastUsesCamera();
    ManagerNS::CStreamingManager& __Streaming();

    NotifyNS::CBannedUserListNotify<SettingWidget> m_bannedUserListNotify{this};
    NotifyNS::CUnBanIdNotify<SettingWidget> m_unBanIdNotify{this};
    Ui::SettingWidget* ui;
    std::shared_ptr<HoskUI::FilterInterface> m_preview;
    QTableWidget* m_banTable = nullptr;
    SettingLinks m_links;
    // The preview is the engine's sink (between a Show and a Hide of the label).
    bool m_previewAttached = false;
};
