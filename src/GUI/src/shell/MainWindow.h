#pragma once
// The program's one top-level window: its own title bar over a stack of two
// pages, the home page (0) and the broadcast page (1). It owns the hidden web
// sign-in window, follows the logic's page changes, greys the broadcast page
// while a connection is being made, writes connection states into the chat,
// asks about updates and starts the shut-down when it closes. SIGINT and SIGTERM
// close it the same way as its close event.
#include <QPointer>

#include "src/GUI/src/base/DragableFrameless.h"
#include "src/GUI/src/notify/NotifyEvents.h"

class HomePageForm;
class PCApplication;
class QLabel;
class QPushButton;
class QSizeGrip;
class QStackedWidget;
class VideoStreamingForm;
class WebLoginForm;

class MainWindow : public DragableFramelessMainWindow
{
    Q_OBJECT
public:
    MainWindow(PCApplication* app, QWidget* parent);
    ~MainWindow() override;

    void ShowWebLogin();
    // Centres `w` over `base` (frame positions).
    static void CenterWidget(QWidget* base, QWidget* w);

    // For tests.
    HomePageForm* HomePage() const { return m_homePage; }
    VideoStreamingForm* BroadcastPage() const { return m_videoPage; }
    WebLoginForm* WebLogin() const { return m_webLogin; }
    QStackedWidget* Pages() const { return m_stackedWidget; }
    QWidget* Overlay() const { return m_overlay; }
    int CurrentPage() const { return m_curPage; }

public slots:
    void on_settingButton_clicked();
    void on_closeButton_clicked();
    void on_minButton_clicked();
    void on_maxButton_clicked();
    void on_pageBackButton_clicked();
    void on_pageForwardButton_clicked();
    void OnShowUpdateDialog();
    void ProcessChangeUIPage(int page);
    void ProcessNewUpdateAvailable(int targetVer);
    void ProcessChannelConnecting();
    void ProcessChannelConnected();
    void ProcessChannelLeave();
    void ProcessZVStreamConnecting();
    void ProcessZVStreamConnected();
    void ProcessZVStreamError();
    void ProcessUserAlreadyInChannel();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void __BuildForm();
    QWidget* __BuildTitleBox();
    void __AdjustOverlay(bool layer);
    void __PrepareExit();

    NotifyNS::CChangeUIPageNotify<MainWindow> m_changeUIPage{this};
    NotifyNS::CNewUpdateAvailableNotify<MainWindow> m_newUpdate{this};
    NotifyNS::CChannelConnectingNotify<MainWindow> m_channelConnecting{this};
    NotifyNS::CChannelConnectedNotify<MainWindow> m_channelConnected{this};
    NotifyNS::CChannelLeaveNotify<MainWindow> m_channelLeave{this};
    NotifyNS::CZVStreamConnectingNotify<MainWindow> m_streamConnecting{this};
    NotifyNS::CZVStreamConnectedNotify<MainWindow> m_streamConnected{this};
    NotifyNS::CZVStreamErrorNotify<MainWindow> m_streamError{this};
    NotifyNS::CUserAlreadyInChannelNotify<MainWindow> m_alreadyInChannel{this};

    PCApplication* m_app;
    VideoStreamingForm* m_videoPage = nullptr;
    HomePageForm* m_homePage = nullptr;
    WebLoginForm* m_webLogin = nullptr;
    bool m_maximizeNext = true;
    QSizeGrip* m_sizeGrip = nullptr;
    QWidget* m_overlay = nullptr;
    int m_curPage = 0;
    QStackedWidget* m_stackedWidget = nullptr;
    QWidget* m_labWidget = nullptr;
};

// The one main window while it exists, else null.
extern MainWindow* g_pMainWindow;
