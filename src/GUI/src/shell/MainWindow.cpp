/*
 * Builds the main window's widget tree by hand: a 40-pixel title bar, a two-line rule, and a
 * stacked widget whose pages 0 and 1 hold the home form and the broadcast form. The title buttons
 * are then wired by object name. Notifies from the logic switch pages, post connection states as
 * system messages, and raise or drop a translucent overlay over everything below the title bar.
 * m_curPage, which only page-change notifies set, decides whether that overlay may show. The close
 * button, the close event and a quit signal all pass through __PrepareExit, which deletes the
 * sign-in window before the life cycle's ExitBeforeGUI.
 */
#include "src/GUI/src/shell/MainWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>
#include <cstdlib>

#include "src/GUI/src/broadcast/VideoStreamingForm.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/home/HomePageForm.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/setting/SettingWidget.h"
#include "src/GUI/src/shell/PCApplication.h"
#include "src/GUI/src/web/WebLoginForm.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/logic/main/AppLifeCycle.h"
#include "src/logic/main/QuitOnSignal.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/main/UpdateManager.h"

// Set at the end of the constructor; the destructor clears it only while it still points at that
// window.
MainWindow* g_pMainWindow = nullptr;

namespace
{
// A 20-by-20 flat title-bar button drawn wholly by its image. Its object name is what
// connectSlotsByName matches, so renaming one cuts it off from its on_..._clicked slot.
QPushButton* TitleButton(const char* name, const char* image)
{
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFixedSize(20, 20);
    button->setFlat(true);
    button->setStyleSheet(QString("QPushButton{border-image:url(%1);border:none;}").arg(image));
    return button;
}

// A flat text button for the lab row; the red border on hover is its only visible frame. Its
// object name ties it to on_pageBackButton_clicked or on_pageForwardButton_clicked through
// connectSlotsByName.
QPushButton* PageButton(const char* name, const char* text)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    button->setStyleSheet("QPushButton{border:none;background:transparent;color:white;}"
                          "QPushButton:hover{border:2px solid red;}");
    return button;
}

// A one-pixel horizontal rule in the given colour; 1398 is the 1400-pixel window less the
// one-pixel left and right margins of the box that holds it.
QFrame* Line(const char* name, const char* colour)
{
    auto* line = new QFrame;
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setMinimumWidth(1398);
    line->setStyleSheet(QString("background-color:%1;border:none;").arg(colour));
    return line;
}

// An empty stack page with a margin-free horizontal layout. The constructor later reaches the page
// through layout() to add its form, so the layout must exist here or that call gets null.
QWidget* PageHolder(const char* name, const char* layoutName)
{
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setMinimumSize(1398, 916);
    auto* layout = new QHBoxLayout(page);
    layout->setObjectName(layoutName);
    layout->setContentsMargins(0, 0, 0, 0);
    return page;
}
}  // namespace

MainWindow::MainWindow(PCApplication* app, QWidget* parent) : DragableFramelessMainWindow(parent), m_app(app)
{
    // Must run first: it creates m_stackedWidget and the title buttons that the following steps
    // and connectSlotsByName rely on.
    __BuildForm();
    // The connections' reconnect delays draw from the C library's generator.
    srand(static_cast<unsigned>(time(nullptr)));

    // The forms fill the holders __BuildForm made, index 0 home and index 1 broadcast; showing
    // index 0 here overrides the 1 that __BuildForm left current.
    m_homePage = new HomePageForm(this);
    m_stackedWidget->widget(0)->layout()->addWidget(m_homePage);
    m_videoPage = new VideoStreamingForm(this);
    m_stackedWidget->widget(1)->layout()->addWidget(m_videoPage);
    m_stackedWidget->setCurrentIndex(0);

    // The grip sits in the bottom-right corner: with the 1400-by-960 size from __BuildForm and a
    // 16-by-16 grip it moves to (1384, 944), and resizeEvent keeps it there.
    m_sizeGrip = new QSizeGrip(this);
    m_sizeGrip->move(width() - m_sizeGrip->width(), height() - m_sizeGrip->height());
    m_sizeGrip->raise();

    // A direct child of the window, hidden and below its siblings until __AdjustOverlay raises it;
    // its size and place come only from resizeEvent.
    m_overlay = new QWidget(this);
    m_overlay->setObjectName("overlay");
    m_overlay->setAttribute(Qt::WA_StyledBackground);
    m_overlay->setStyleSheet("#overlay{background-color: rgba(230, 230, 230,50%);}");
    m_overlay->hide();
    m_overlay->lower();

    // The page back/forward row shows only in debug runs.
    m_labWidget->setVisible(AppStartupSetting().IsDebug());

    // Parentless, so it is a window of its own and Qt does not delete it with this one;
    // __PrepareExit or the destructor deletes it.
    m_webLogin = new WebLoginForm(nullptr);
    m_webLogin->hide();

    // Needs the whole child tree in place: it connects each on_<objectName>_<signal> slot to a
    // descendant of that name, such as the title and lab buttons.
    QMetaObject::connectSlotsByName(this);
    show();
    // Published only once the window is built and shown; the sign-in hook set next also calls back
    // into this window.
    g_pMainWindow = this;
    WebLoginNS::SetShowWebLogin([this] { ShowWebLogin(); });
    // A quit signal closes the window as its close event does (no question).
    ManagerNS::CQuitOnSignal::SetQuitFunction(
        [this]
        {
            LOG_WRITE(LOG_LEVEL_INFO, "quit requested by signal");
            close();
            PCApplication::Quit();
        });
}

// Both hooks set in the constructor capture this, so they are cleared first and neither a late
// quit signal nor a sign-in request reaches a window being destroyed. After __PrepareExit has run,
// m_webLogin is null and the delete does nothing.
MainWindow::~MainWindow()
{
    ManagerNS::CQuitOnSignal::SetQuitFunction(nullptr);
    WebLoginNS::SetShowWebLogin(nullptr);
    if (g_pMainWindow == this)
        g_pMainWindow = nullptr;
    delete m_webLogin;
    LOG_WRITE(LOG_LEVEL_DEBUG, "MainWindow dtor");
}

// Builds the fixed skeleton of nested margin-free boxes. The 1-pixel side margins of the rule and
// stack boxes keep their contents inside the body's 1-pixel border, which is why the inner widths
// are 1398.
void MainWindow::__BuildForm()
{
    setObjectName("MainWindow");
    setWindowTitle("Corvane");
    resize(1400, 960);
    setMinimumSize(1400, 960);
    setStyleSheet("QMainWindow#MainWindow{border:none;border-radius:9px;}");

    auto* central = new QWidget;
    central->setObjectName("centralwidget");
    central->setMinimumSize(1400, 960);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setSpacing(0);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    body->setObjectName("bodyWidget");
    body->setMinimumSize(1400, 960);
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet("#bodyWidget{border:1px solid rgba(255,255,255,20%);background-color:rgb(45,43,43);"
                        "border-radius:6px;}");
    centralLayout->addWidget(body);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setSpacing(0);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QVBoxLayout;
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(inner);

    inner->addWidget(__BuildTitleBox());

    auto* lineBox = new QWidget;
    lineBox->setObjectName("lineBox");
    lineBox->setMinimumHeight(2);
    auto* lineLayout = new QVBoxLayout(lineBox);
    lineLayout->setSpacing(0);
    lineLayout->setContentsMargins(1, 0, 1, 0);
    lineLayout->addWidget(Line("line_2", "#252323"));
    lineLayout->addWidget(Line("line_3", "rgba(87, 85, 85, 20%)"));
    inner->addWidget(lineBox);

    auto* stackBox = new QWidget;
    stackBox->setObjectName("stackBox");
    auto* stackLayout = new QVBoxLayout(stackBox);
    stackLayout->setSpacing(0);
    stackLayout->setContentsMargins(1, 0, 1, 1);
    m_stackedWidget = new QStackedWidget;
    m_stackedWidget->setObjectName("stackedWidget");
    m_stackedWidget->setMinimumSize(1398, 916);
    m_stackedWidget->addWidget(PageHolder("homePage", "horizontalLayout_4"));
    m_stackedWidget->addWidget(PageHolder("videoPage", "horizontalLayout_3"));
    m_stackedWidget->setCurrentIndex(1);
    stackLayout->addWidget(m_stackedWidget);
    inner->addWidget(stackBox);

    setCentralWidget(central);
}

// Logo, caption and the debug-only lab row sit on the left, then a stretch, then settings, a
// separator image and the minimise, maximise and close buttons, with 14 pixels to the edge. The
// fixed 40-pixel height is the strip resizeEvent leaves uncovered by the overlay.
QWidget* MainWindow::__BuildTitleBox()
{
    auto* title = new QWidget;
    title->setObjectName("titleBox");
    title->setFixedHeight(40);
    title->setMinimumWidth(1398);
    auto* row = new QHBoxLayout(title);
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);

    auto* blank = new QLabel;
    blank->setObjectName("label");
    auto* logo = new QLabel;
    logo->setObjectName("label_2");
    logo->setFixedSize(30, 30);
    logo->setStyleSheet("border-image:url(:/style/style/statsbar_ic_tolvane.png);");
    auto* titleLabel = new QLabel("Tolvane LIVE");
    titleLabel->setObjectName("titleLabel");
    titleLabel->setStyleSheet("color:white;font-size:16px;");
    // Kept as a member so the constructor can show or hide it once the build is done.
    m_labWidget = new QWidget;
    m_labWidget->setObjectName("labWidget");
    m_labWidget->setMinimumWidth(100);
    auto* labLayout = new QHBoxLayout(m_labWidget);
    labLayout->addWidget(PageButton("pageBackButton", "<"));
    labLayout->addWidget(PageButton("pageForwardButton", ">"));
    auto* separator = new QLabel;
    separator->setObjectName("label_3");
    separator->setFixedSize(3, 19);
    separator->setStyleSheet("border-image:url(:/style/style/element_line.png);");

    row->addWidget(blank);
    row->addWidget(logo);
    row->addWidget(titleLabel);
    row->addWidget(m_labWidget);
    row->addStretch();
    row->addWidget(TitleButton("settingButton", ":/style/style/statsbar_ic_setting.png"));
    row->addWidget(separator);
    row->addWidget(TitleButton("minButton", ":/style/style/statsbar_ic_mini.png"));
    row->addWidget(TitleButton("maxButton", ":/style/style/statsbar_ic_big.png"));
    row->addWidget(TitleButton("closeButton", ":/style/style/statsbar_ic_close.png"));
    row->addSpacing(14);
    return title;
}

void MainWindow::ShowWebLogin()
{
    // Null once __PrepareExit has deleted the window, so a late request does nothing.
    if (!m_webLogin)
        return;
    m_webLogin->Login();
    m_webLogin->raise();
    CenterWidget(this, m_webLogin);
}

void MainWindow::CenterWidget(QWidget* base, QWidget* w)
{
    const QRect b = base->frameGeometry();
    const QRect f = w->frameGeometry();
    // Example: a base frame at (100, 50) sized 1400 by 960 and w sized 400 by 300 give (100 + 700
    // - 200, 50 + 480 - 150) = (600, 380); integer halves round down.
    w->move(b.x() + b.width() / 2 - f.width() / 2, b.y() + b.height() / 2 - f.height() / 2);
}

// The settings dialog is modal, so this returns only once it is closed; its result is not used
// here.
void MainWindow::on_settingButton_clicked() { ShowSettingDialog(this, TextNS::trans("Settings")); }

void MainWindow::on_closeButton_clicked()
{
    // A false answer from the broadcast page leaves the window open and shuts nothing down.
    if (!m_videoPage->LeaveChannel(true))
        return;
    __PrepareExit();
    PCApplication::Quit();
}

void MainWindow::on_minButton_clicked() { showMinimized(); }

void MainWindow::on_maxButton_clicked()
{
    // m_maximizeNext starts true and flips on each click, so clicks alternate between maximised
    // and normal; only this button changes it.
    if (m_maximizeNext)
        showMaximized();
    else
        showNormal();
    m_maximizeNext = !m_maximizeNext;
}

// Switches the stack only: m_curPage keeps the value from the last page-change notify, and
// __AdjustOverlay goes by that value.
void MainWindow::on_pageBackButton_clicked() { m_stackedWidget->setCurrentIndex(0); }

void MainWindow::on_pageForwardButton_clicked() { m_stackedWidget->setCurrentIndex(1); }

void MainWindow::OnShowUpdateDialog()
{
    // Asked one second after the notify. A result of 1 starts the update and quits the program;
    // any other result leaves it running.
    const int target = ManagerNS::CUpdateManager::Instance()->GetTargetVersion();
    const QString text = QString("New version %1 available, Do you want to update now?").arg(target);
    if (ShowMessageBox(this, "New Version Update", text, 3) == 1)
    {
        LOG_WRITE(LOG_LEVEL_INFO, "confirm to update");
        ManagerNS::CUpdateManager::Instance()->StartUpdate();
        PCApplication::Quit();
        return;
    }
    LOG_WRITE(LOG_LEVEL_DEBUG, "choose not update");
}

// Keeps m_curPage in step with the stack so __AdjustOverlay knows whether the home page (0) is
// showing.
void MainWindow::ProcessChangeUIPage(int page)
{
    NOTIFY_REPOST_TO_GUI(ChangeUIPage, page);
    m_stackedWidget->setCurrentIndex(page);
    m_curPage = page;
}

void MainWindow::ProcessNewUpdateAvailable(int targetVer)
{
    LOG_WRITE(LOG_LEVEL_INFO, "new version %d is available to update", targetVer);
    // Deferred by a second through the event loop; with this as the context object, the timer is
    // dropped if the window is destroyed first.
    QTimer::singleShot(1000, this, &MainWindow::OnShowUpdateDialog);
}

// Connecting states raise the overlay, and connected, left or failed states drop it, so the
// broadcast page is greyed only between the two.
void MainWindow::ProcessChannelConnecting()
{
    NOTIFY_REPOST_TO_GUI(ChannelConnecting);
    N::SystemMessageNotifyManager().Notify(string_t("Connecting Channel server"));
    __AdjustOverlay(true);
}

void MainWindow::ProcessChannelConnected()
{
    NOTIFY_REPOST_TO_GUI(ChannelConnected);
    N::SystemMessageNotifyManager().Notify(string_t("Channel server is connected"));
    __AdjustOverlay(false);
}

void MainWindow::ProcessChannelLeave()
{
    NOTIFY_REPOST_TO_GUI(ChannelLeave);
    N::SystemMessageNotifyManager().Notify(string_t("Leave Channel server"));
    __AdjustOverlay(false);
}

void MainWindow::ProcessZVStreamConnecting()
{
    NOTIFY_REPOST_TO_GUI(ZVStreamConnecting);
    N::SystemMessageNotifyManager().Notify(string_t("Connecting Streaming server"));
    __AdjustOverlay(true);
}

void MainWindow::ProcessZVStreamConnected()
{
    NOTIFY_REPOST_TO_GUI(ZVStreamConnected);
    N::SystemMessageNotifyManager().Notify(string_t("Streaming server is connected"));
    __AdjustOverlay(false);
}

void MainWindow::ProcessZVStreamError()
{
    NOTIFY_REPOST_TO_GUI(ZVStreamError);
    ShowMessageBox(this, "Error", "Error when connecting to streaming server, please try later", 1);
    __AdjustOverlay(false);
}

// Only a message; the overlay is left as it is.
void MainWindow::ProcessUserAlreadyInChannel()
{
    NOTIFY_REPOST_TO_GUI(UserAlreadyInChannel);
    ShowMessageBox(this, "Error", "User already in the channel", 1);
}

void MainWindow::__AdjustOverlay(bool layer)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "adjust overlay layer=%d", layer ? 1 : 0);
    if (!layer)
    {
        // Hidden whatever page is shown: a session that fails on the broadcast
        // page is over by the time the home page is back, and an overlay left
        // there swallows every click below the title bar.
        m_overlay->lower();
        m_overlay->hide();
        return;
    }
    // The home page connects behind its own "connecting" box.
    if (m_curPage == 0)
        return;
    // Raised before it is shown so it lies above the pages and takes their clicks while a
    // connection is made.
    m_overlay->raise();
    m_overlay->show();
}

// The sign-in window is deleted before the life cycle's exit step, and the pointer is nulled so
// ShowWebLogin and the destructor skip it afterwards.
void MainWindow::__PrepareExit()
{
    if (m_webLogin)
    {
        delete m_webLogin;
        m_webLogin = nullptr;
    }
    ManagerNS::CAppLifeCycle::Instance().ExitBeforeGUI();
}

// After the base handler, keeps the grip in the bottom-right corner and the overlay over all but a
// 5-pixel border and the 40-pixel title bar: at 1400 by 960 the overlay is 1390 by 920 at (5, 40).
// The null checks cover any resize event before both exist.
void MainWindow::resizeEvent(QResizeEvent* event)
{
    DragableFramelessMainWindow::resizeEvent(event);
    if (m_sizeGrip)
    {
        m_sizeGrip->move(width() - m_sizeGrip->width(), height() - m_sizeGrip->height());
        m_sizeGrip->raise();
    }
    if (m_overlay)
    {
        m_overlay->resize(width() - 10, height() - 40);
        m_overlay->move(5, 40);
    }
}

// Runs for close() and for QApplication::closeAllWindows() alike, so each of those ways out passes
// through __PrepareExit before the base handler.
void MainWindow::closeEvent(QCloseEvent* event)
{
    __PrepareExit();
    DragableFramelessMainWindow::closeEvent(event);
}
