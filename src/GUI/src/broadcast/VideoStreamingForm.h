#pragma once
// The broadcaster's live room, page 1 of the main window: broadcaster panel and
// the rank and online lists on the left, the video area, room-event feed and
// gift bar in the middle, the chat on the right, and a tool bar with speaker and
// microphone volumes and the notify-followers button.
//
// The video area shows the camera preview while the user broadcasts in their own
// channel, and the local web server's player page while watching another one.
// GUI thread only; events raised elsewhere are moved here.
#include <QPointer>
#include <QRect>
#include <QWebEngineView>
#include <QWidget>
#include <memory>
#include <string>

#include "src/GUI/src/notify/NotifyEvents.h"

class BlurLabel;
class ChatPanel;
class GiftListPanel;
class PrintGiftPanel;
class QLabel;
class QPushButton;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTimer;
class SingerInfoPanel;
class UserInfoOnlinePanel;
class UserRankPanel;
namespace HoskUI
{
class FilterInterface;
}

class VideoStreamingForm : public QWidget
{
    Q_OBJECT
public:
    // Minutes of the notify countdown after a notification was sent; the
    // server's own countdown is clamped to a day.
    static const int kNotifyMinutes = 60;
    static const int kMaxServerNotifyMinutes = 1440;

    // Where the video area's parts go for a video area of `area` and a
    // width-to-height ratio.
    struct VideoGeometry
    {
        QRect video;    // preview label and player view
        QRect control;  // the leave strip at the bottom of the video
    };
    static VideoGeometry ComputeVideoGeometry(const QSize& area, double ratio);

    explicit VideoStreamingForm(QWidget* parent = nullptr);
    ~VideoStreamingForm() override;

    // Asks before leaving (or stopping the own broadcast); false when the user
    // chose to stay. With destroyPlayer the player view goes too (program exit).
    bool LeaveChannel(bool destroyPlayer);

    // For the main window's tests and the program test.
    QWebEngineView* PlayerView() const { return m_playerView; }
    QLabel* VideoLabel() const { return m_videoLabel; }
    QPushButton* NotifyButton() const { return m_notifyButton; }
    QSlider* VolumeSlider() const { return m_volSlider; }
    QSlider* MicSlider() const { return m_micSlider; }
    QPushButton* AudioMuteButton() const { return m_audioMuteButton; }
    QPushButton* MicMuteButton() const { return m_micMuteButton; }
    QWidget* ControlWidget() const { return m_controlWidget; }
    QStackedWidget* TabContent() const { return m_tabContent; }
    ChatPanel* Chat() const { return m_chatPanel; }
    PrintGiftPanel* Feed() const { return m_printHolder; }
    GiftListPanel* GiftBar() const { return m_giftBar; }
    UserInfoOnlinePanel* OnlinePanel() const { return m_onlinePanel; }
    UserRankPanel* RankPanel() const { return m_rankPanel; }
    int NotifyMinutesLeft() const { return m_notifyMinutesLeft; }
    bool IsSpeakerMuted() const { return m_speakerMuted; }
    bool IsMicMuted() const { return m_micMuted; }
    // The address the player view was last pointed at.
    const std::string& PlayerAddress() const { return m_playerAddress; }

public slots:
    void on_powerButton_clicked();
    void on_powerButton2_clicked();
    void on_notifyButton_clicked();
    void on_micSlider_valueChanged(int val);
    void on_volSlider_valueChanged(int val);
    void on_audioMuteButton_clicked();
    void on_micMuteButton_clicked();
    void on_musicButton_clicked();
    void OnNotifyButtonTimer();
    void on_onlineButton_clicked();
    void on_rankButton_clicked();
    void ProcessUserKicked(int nUserId, string_t reason);
    void ProcessKestovaLogout();
    void ProcessJoinChannel();
    void ProcessUserFollow(uint32 userId, uint32 res, uint32 notifyUserNum);
    void ProcessBanUserResult(int userId, bool ok);
    void ProcessUserDuplicateLogin();
    void ProcessPlayerStart(string_t url);
    void ProcessChangeUIPage(int page);
    void ProcessFollowerNotifyTimeout(bool notify, uint32 timeout);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void __BuildForm();
    QWidget* __BuildLeftPanel();
    QWidget* __BuildMiddlePanel();
    QWidget* __BuildChatColumn();
    QWidget* __BuildToolBar();
    void __PlaceVideo(bool raise);
    // Backdrop, darkening layer and video for the video area's current size.
    void __LayOutVideoArea();
    void __SetButtonState(QWidget* button, const char* state);
    void __Repolish(QWidget* widget);
    void __LoadPlayer(const std::string& address);
    void __SetSpeakerMuted(bool muted);
    void __SetMicMuted(bool muted);
    // The user's name from the online list, or else asked of the web API off
    // the GUI thread; `show` runs on the GUI thread with whatever name came back
    // (empty when none), unless the page is gone by then.
    void __WithUserName(int userId, std::function<void(const QString&)> show);

    NotifyNS::CUserKickedNotify<VideoStreamingForm> m_userKicked{this};
    NotifyNS::CJoinChannelNotify<VideoStreamingForm> m_joinChannel{this};
    NotifyNS::CUserFollowNotify<VideoStreamingForm> m_userFollow{this};
    NotifyNS::CBanUserResultNotify<VideoStreamingForm> m_banUserResult{this};
    NotifyNS::CUserDuplicateLoginNotify<VideoStreamingForm> m_duplicateLogin{this};
    NotifyNS::CPlayerStartNotify<VideoStreamingForm> m_playerStart{this};
    NotifyNS::CChangeUIPageNotify<VideoStreamingForm> m_changeUIPage{this};
    NotifyNS::CKestovaLogoutNotify<VideoStreamingForm> m_logout{this};
    NotifyNS::CFollowerNotifyTimeoutNotify<VideoStreamingForm> m_followerNotifyTimeout{this};

    std::shared_ptr<HoskUI::FilterInterface> m_filterInterface;
    BlurLabel* m_shadowStrip = nullptr;
    bool m_micMuted = false;
    bool m_speakerMuted = false;
    bool m_musicMuted = false;
    QPointer<QWebEngineView> m_playerView;
    std::string m_playerAddress;
    int m_notifyMinutesLeft = 0;
    QTimer* m_notifyTimer = nullptr;

    QWidget* m_bodyWidget = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_videoWidget = nullptr;
    QLabel* m_videoLabel = nullptr;
    QWidget* m_controlWidget = nullptr;
    QWidget* m_powerWidget = nullptr;
    QPushButton* m_powerButton = nullptr;
    QLabel* m_bkOverlayLabel = nullptr;
    BlurLabel* m_bkLabel = nullptr;
    QWidget* m_powerWidget2 = nullptr;
    QWidget* m_toolBar = nullptr;
    QPushButton* m_rankButton = nullptr;
    QPushButton* m_onlineButton = nullptr;
    QStackedWidget* m_tabContent = nullptr;
    QPushButton* m_audioMuteButton = nullptr;
    QPushButton* m_micMuteButton = nullptr;
    QSlider* m_volSlider = nullptr;
    QSlider* m_micSlider = nullptr;
    QPushButton* m_musicButton = nullptr;
    QPushButton* m_notifyButton = nullptr;
    SingerInfoPanel* m_singerPanel = nullptr;
    UserRankPanel* m_rankPanel = nullptr;
    UserInfoOnlinePanel* m_onlinePanel = nullptr;
    PrintGiftPanel* m_printHolder = nullptr;
    GiftListPanel* m_giftBar = nullptr;
    ChatPanel* m_chatPanel = nullptr;
};
