/*
 * Builds and runs the broadcast room page: singer info and rank or online tabs on the left, a
 * video area with print and gift panels in the middle, a chat column on the right, and a toolbar
 * of speaker, microphone, music and notification controls below. Layouts place the columns, but
 * the video area's children sit outside any layout and are placed by hand whenever the video
 * widget or the page is resized or shown. While broadcasting in its own channel, captured video is
 * drawn into the video label through a filter interface registered with the streaming manager.
 * While watching another channel, a web view loads the local player page. The Process handlers
 * react to channel, login and notification events.
 */
#include "src/GUI/src/broadcast/VideoStreamingForm.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <algorithm>

#include "brannic/download/UrlForLog.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/broadcast/PlayerPage.h"
#include "src/GUI/src/chat/ChatPanel.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/confirm/NotifyWidget.h"
#include "src/GUI/src/live/GiftListPanel.h"
#include "src/GUI/src/live/PrintGiftPanel.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/preview/FilterInterface.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/singer/SingerInfoPanel.h"
#include "src/GUI/src/users/UserInfoOnlinePanel.h"
#include "src/GUI/src/widgets/BlurLabel.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/streaming/StreamingManager.h"

namespace
{
// The tab buttons are styled through their dynamic buttonState property, and the selector only
// takes effect after a repolish, which is why state changes go through __SetButtonState.
const char kTabStyle[] =
    "QPushButton{background:transparent;border:none;}"
    "QPushButton[buttonState=\"on\"]{color:#fdd145;font-size:16px;border-bottom:2px solid #fdd145;}"
    "QPushButton[buttonState=\"off\"]{color:rgba(255,255,255,50%);border:none;}";
// Swaps the music icon by the button's buttonState, either "mute" or "normal".
const char kMusicStyle[] =
    "QPushButton[buttonState=\"mute\"]{border-image:url(:/style/style/toolbar_ic_music_off.png);}"
    "QPushButton[buttonState=\"normal\"]{border-image:url(:/style/style/toolbar_ic_music.png);}";
// These whole style sheets replace the mute buttons' own sheets, rather than using property
// selectors; __SetSpeakerMuted and __SetMicMuted swap them.
const char kSpeakerOn[] = "border-image: url(:/style/style/toolbar_ic_music.png);";
const char kSpeakerOff[] = "border-image: url(:/style/style/toolbar_ic_music_off.png);";
const char kMicOn[] = "border-image: url(:/style/style/toolbar_ic_mic.png);";
const char kMicOff[] = "border-image: url(:/style/style/toolbar_ic_mic_close.png);";
const char kPowerImage[] = "QPushButton{border-image:url(:/style/style/djroom_ic_power_1x.png);border:none;}";

// Returns the same widget, so a widget can be created and named in one expression.
QWidget* Named(QWidget* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

// A one-pixel horizontal rule in the given colour; the layout the caller adds it to reparents it.
QFrame* Line(const char* name, const char* colour)
{
    auto* line = new QFrame;
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QString("background-color:%1;border:none;").arg(colour));
    return line;
}

// The range is 0 to 100 and the start is 20; the value goes straight to the streaming manager as a
// volume.
QSlider* MakeVolumeSlider(const char* name)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setRange(0, 100);
    slider->setValue(20);
    slider->setFixedWidth(150);
    return slider;
}

// Both power buttons are built here so they look alike; only their object names differ, and
// connectSlotsByName routes their clicks by those names.
QPushButton* PowerButton(const char* name)
{
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFixedSize(28, 30);
    button->setFlat(true);
    button->setStyleSheet(kPowerImage);
    return button;
}
}  // namespace

// Width follows height, not the area's width. With an 800x474 area and a ratio of 16/9: h = 446, w
// = 792, x = 4, so video = (4,14,792,446). Control = (104,400,691,60), which ends at y 460,
// exactly at the video's bottom edge.
VideoStreamingForm::VideoGeometry VideoStreamingForm::ComputeVideoGeometry(const QSize& area, double ratio)
{
    const int h = area.height() - 28;
    const int w = static_cast<int>(h * ratio);
    const int x = (area.width() - w) / 2;
    VideoGeometry g;
    g.video = QRect(x, 14, w, h);
    g.control = QRect(x + 100, area.height() - 74, w - 101, 60);
    return g;
}

// Every member widget is created by __BuildForm, so the set-up below needs that call to come
// first.
VideoStreamingForm::VideoStreamingForm(QWidget* parent) : QWidget(parent)
{
    // No plug-in exists here: web views keep plug-ins off.
    __BuildForm();

    // Single-shot; OnNotifyButtonTimer restarts it once a minute while a countdown runs.
    m_notifyTimer = new QTimer(this);
    m_notifyTimer->setSingleShot(true);
    connect(m_notifyTimer, &QTimer::timeout, this, &VideoStreamingForm::OnNotifyButtonTimer);
    // Indices 0 and 2 are the left panel and the chat column, in the order __BuildForm adds them.
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(2, false);
    m_notifyButton->setText(TextNS::trans("Notification"));
    // Stays disabled until a countdown reaches zero. ProcessFollowerNotifyTimeout with notify set
    // does that at once.
    m_notifyButton->setEnabled(false);
    // The power controls show only while the pointer is over the control widget; see eventFilter.
    m_powerWidget->hide();
    m_powerButton->hide();
    m_powerWidget2->hide();
    m_musicButton->hide();
    // Lets eventFilter catch the pointer entering and leaving the control strip.
    m_controlWidget->installEventFilter(this);
    // The video area gets its size from the layouts, after the page's own
    // resize and show: its parts follow each change of it.
    m_videoWidget->installEventFilter(this);

    // The streaming manager holds a second reference to this sink, which draws into m_videoLabel;
    // the destructor clears it.
    m_filterInterface = std::make_shared<HoskUI::FilterInterface>(m_videoLabel, true);
    ManagerNS::CStreamingManager::Instance().SetFilterInterface(m_filterInterface);

    // A child of the page, outside any layout; resizeEvent places it as a 2-pixel strip just above
    // the toolbar.
    m_shadowStrip = new BlurLabel(this, 5);
    m_shadowStrip->setObjectName("shadowStrip");
    m_shadowStrip->setStyleSheet("background-color: rgb(0, 0, 0);");
    __Repolish(m_shadowStrip);

    // A child of the video widget, outside any layout; __PlaceVideo gives it the same rectangle as
    // the video label. LeaveChannel may delete it, so every use checks the pointer first.
    m_playerView = new QWebEngineView(m_videoWidget);
    m_playerView->setObjectName("playerView");

    // Connects each on_<objectName>_<signal> slot by child name, so it must come after every child
    // is named. powerButton2 has no member and is reached only this way.
    QMetaObject::connectSlotsByName(this);
}

VideoStreamingForm::~VideoStreamingForm()
{
    // The engine must not keep a sink whose label is about to go.
    ManagerNS::CStreamingManager::Instance().SetFilterInterface(nullptr);
    LOG_WRITE(LOG_LEVEL_INFO, "Video streaming form dtor");
}

// The splitter's children go in the order left, middle, chat; the constructor's setCollapsible
// indices rely on that order.
void VideoStreamingForm::__BuildForm()
{
    setObjectName("VideoStreamingForm");
    // The outer widget and bodyWidget share the same minimum, so the page cannot shrink below the
    // panels' fixed sizes.
    resize(1398, 916);
    setMinimumSize(1398, 916);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    m_bodyWidget = Named(new QWidget, "bodyWidget");
    m_bodyWidget->setMinimumSize(1398, 916);
    outer->addWidget(m_bodyWidget);
    auto* body = new QVBoxLayout(m_bodyWidget);
    body->setSpacing(0);
    body->setContentsMargins(0, 10, 7, 0);

    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setObjectName("splitter");
    m_splitter->setHandleWidth(0);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setFrameShape(QFrame::NoFrame);
    // Only the middle panel has no fixed width, so it alone takes the splitter's extra width.
    m_splitter->addWidget(__BuildLeftPanel());
    m_splitter->addWidget(__BuildMiddlePanel());
    m_splitter->addWidget(__BuildChatColumn());
    body->addWidget(m_splitter);
    // Below the splitter; resizeEvent reads this bar's height to place the shadow strip.
    body->addWidget(__BuildToolBar());
}

// The fixed 241-pixel width is shared by the singer holder and both tab panels.
QWidget* VideoStreamingForm::__BuildLeftPanel()
{
    QWidget* left = Named(new QWidget, "leftPanel");
    left->setFixedWidth(241);
    left->setMinimumHeight(860);
    auto* column = new QVBoxLayout(left);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    QWidget* singerHolder = Named(new QWidget, "singerHolder");
    singerHolder->setFixedSize(241, 286);
    auto* singerLayout = new QVBoxLayout(singerHolder);
    singerLayout->setContentsMargins(0, 0, 0, 0);
    m_singerPanel = new SingerInfoPanel(this);
    singerLayout->addWidget(m_singerPanel);
    column->addWidget(singerHolder);
    column->addSpacing(22);

    QWidget* lines = Named(new QWidget, "widget_2");
    lines->setFixedHeight(2);
    auto* lineLayout = new QVBoxLayout(lines);
    lineLayout->setSpacing(0);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->addWidget(Line("line_5", "#252323"));
    lineLayout->addWidget(Line("line_4", "rgba(87, 85, 85, 20%)"));
    column->addWidget(lines);

    QWidget* tabs = Named(new QWidget, "tabWidget");
    tabs->setFixedHeight(43);
    tabs->setStyleSheet(kTabStyle);
    auto* tabLayout = new QHBoxLayout(tabs);
    tabLayout->setSpacing(2);
    tabLayout->setContentsMargins(11, 4, 11, 4);
    m_rankButton = new QPushButton(tr("Rank"));
    m_rankButton->setObjectName("rankButton");
    m_rankButton->setFixedHeight(35);
    auto* separator = new QLabel;
    separator->setObjectName("label_3");
    separator->setFixedSize(3, 19);
    separator->setStyleSheet("border-image: url(:/style/style/element_line.png);");
    m_onlineButton = new QPushButton(tr("Online"));
    m_onlineButton->setObjectName("onlineButton");
    m_onlineButton->setFixedHeight(35);
    tabLayout->addWidget(m_rankButton);
    tabLayout->addWidget(separator);
    tabLayout->addWidget(m_onlineButton);
    // The starting states match setCurrentIndex(1) below, with the online list showing.
    __SetButtonState(m_rankButton, "off");
    __SetButtonState(m_onlineButton, "on");
    column->addWidget(tabs);

    // Index 0 is the rank page and index 1 the online page; the tab handlers and
    // ProcessChangeUIPage use these indices.
    m_tabContent = new QStackedWidget;
    m_tabContent->setObjectName("tabContent");
    QWidget* rank = Named(new QWidget, "rank");
    auto* rankLayout = new QVBoxLayout(rank);
    rankLayout->setContentsMargins(0, 0, 0, 0);
    m_rankPanel = new UserRankPanel(rank);
    m_rankPanel->setObjectName("userRankHolder");
    m_rankPanel->setFixedWidth(241);
    rankLayout->addWidget(m_rankPanel);
    QWidget* online = Named(new QWidget, "online");
    auto* onlineLayout = new QVBoxLayout(online);
    onlineLayout->setContentsMargins(0, 0, 0, 0);
    m_onlinePanel = new UserInfoOnlinePanel(online);
    m_onlinePanel->setObjectName("userOnlineHolder");
    m_onlinePanel->setFixedWidth(241);
    onlineLayout->addWidget(m_onlinePanel);
    m_tabContent->addWidget(rank);
    m_tabContent->addWidget(online);
    m_tabContent->setCurrentIndex(1);
    column->addWidget(m_tabContent);
    return left;
}

QWidget* VideoStreamingForm::__BuildMiddlePanel()
{
    QWidget* middle = Named(new QWidget, "middlePanel");
    middle->setMinimumSize(800, 860);
    middle->setStyleSheet("#middlePanel{background-color:white;border-top-left-radius:6px;}");
    auto* column = new QVBoxLayout(middle);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    // Its children are not in a layout. __LayOutVideoArea and __PlaceVideo place them by hand from
    // this widget's size.
    m_videoWidget = Named(new QWidget, "videoWidget");
    m_videoWidget->setMinimumSize(800, 474);
    // Built bottom to top: later siblings lie above earlier ones.
    m_bkLabel = new BlurLabel(m_videoWidget, 10);
    m_bkLabel->setObjectName("bkLabel");
    m_bkLabel->setStyleSheet("background-color:black;border-top-left-radius:6px;");
    m_bkOverlayLabel = new QLabel(m_videoWidget);
    m_bkOverlayLabel->setObjectName("bkOverlayLabel");
    m_bkOverlayLabel->setStyleSheet("background-color:rgba(0,0,0,40%);border-top-left-radius:6px;");
    m_videoLabel = new QLabel(m_videoWidget);
    m_videoLabel->setObjectName("videoLabel");
    m_videoLabel->setStyleSheet("background:transparent;");

    // Its fixed height of 60 matches the control rectangle that ComputeVideoGeometry computes.
    m_controlWidget = Named(new QWidget(m_videoWidget), "controlWidget");
    m_controlWidget->setFixedHeight(60);
    m_controlWidget->setStyleSheet("#controlWidget{background:transparent;}");
    auto* controlLayout = new QHBoxLayout(m_controlWidget);
    controlLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch pushes the power widget to the strip's right end.
    controlLayout->addStretch();
    m_powerWidget = Named(new QWidget, "powerWidget");
    m_powerWidget->setFixedSize(64, 60);
    m_powerWidget->setStyleSheet("#powerWidget{background-color:rgba(255,255,255,10%);}");
    auto* powerLayout = new QHBoxLayout(m_powerWidget);
    m_powerButton = PowerButton("powerButton");
    powerLayout->addWidget(m_powerButton);
    controlLayout->addWidget(m_powerWidget);

    // A child of the video widget but in no layout, so its position is never set by a layout.
    m_powerWidget2 = Named(new QWidget(m_videoWidget), "powerWidget2");
    m_powerWidget2->setFixedSize(64, 60);
    m_powerWidget2->setStyleSheet("#powerWidget2{background-color:rgba(0,0,0,60%);}");
    auto* power2Layout = new QHBoxLayout(m_powerWidget2);
    power2Layout->addWidget(PowerButton("powerButton2"));
    column->addWidget(m_videoWidget);

    m_printHolder = new PrintGiftPanel(middle);
    m_printHolder->setObjectName("printHolder");
    m_printHolder->setMinimumSize(800, 240);
    column->addWidget(m_printHolder);

    m_giftBar = new GiftListPanel(middle);
    m_giftBar->setObjectName("giftbarWidget");
    m_giftBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The gift bar's height may vary only between its collapsed and expanded constants.
    m_giftBar->setMinimumHeight(GiftListPanel::kCollapsedHeight);
    m_giftBar->setMaximumHeight(GiftListPanel::kExpandedHeight);
    column->addWidget(m_giftBar);
    return middle;
}

QWidget* VideoStreamingForm::__BuildChatColumn()
{
    QWidget* chat = Named(new QWidget, "chatWidget");
    chat->setFixedWidth(350);
    chat->setMinimumHeight(860);
    chat->setStyleSheet("#chatWidget{background-color:white;border-top-right-radius:6px;}");
    auto* column = new QVBoxLayout(chat);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget* holder = Named(new QWidget, "chatHolder");
    // 349 pixels plus the 1-pixel left margin fill the 350-pixel column, leaving room for the
    // holder's left border.
    holder->setFixedWidth(349);
    holder->setStyleSheet("#chatHolder{border-left:1px solid rgba(0,0,0,14%);}");
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(1, 0, 0, 0);
    m_chatPanel = new ChatPanel(this);
    holderLayout->addWidget(m_chatPanel);
    column->addWidget(holder);
    return chat;
}

QWidget* VideoStreamingForm::__BuildToolBar()
{
    m_toolBar = Named(new QWidget, "toolBar");
    m_toolBar->setFixedHeight(48);
    auto* row = new QHBoxLayout(m_toolBar);
    row->setContentsMargins(24, 0, 0, 0);

    // Both mute buttons start unmuted, matching the false defaults the mute handlers toggle from.
    m_audioMuteButton = new QPushButton;
    m_audioMuteButton->setObjectName("audioMuteButton");
    m_audioMuteButton->setFixedSize(20, 20);
    m_audioMuteButton->setFlat(true);
    m_audioMuteButton->setIconSize(QSize(28, 28));
    m_audioMuteButton->setStyleSheet(kSpeakerOn);
    m_volSlider = MakeVolumeSlider("volSlider");
    m_micMuteButton = new QPushButton;
    m_micMuteButton->setObjectName("micMuteButton");
    m_micMuteButton->setFixedSize(28, 28);
    m_micMuteButton->setFlat(true);
    m_micMuteButton->setStyleSheet(kMicOn);
    m_micSlider = MakeVolumeSlider("micSlider");
    m_musicButton = new QPushButton(tr("Music"));
    m_musicButton->setObjectName("musicButton");
    m_musicButton->setFixedSize(80, 36);
    m_musicButton->setStyleSheet(kMusicStyle);
    // Sets the music button's starting look to match m_musicMuted being unset.
    __SetButtonState(m_musicButton, "normal");
    m_notifyButton = new QPushButton(tr("Notification"));
    m_notifyButton->setObjectName("notifyButton");
    m_notifyButton->setFixedSize(150, 36);

    row->addWidget(m_audioMuteButton);
    row->addWidget(m_volSlider);
    row->addSpacing(32);
    row->addWidget(m_micMuteButton);
    row->addWidget(m_micSlider);
    row->addSpacing(32);
    row->addWidget(m_musicButton);
    row->addSpacing(32);
    row->addWidget(m_notifyButton);
    row->addStretch();
    return m_toolBar;
}

// Qt re-evaluates property selectors only when a widget is polished again, so a new buttonState
// needs the repolish.
void VideoStreamingForm::__SetButtonState(QWidget* button, const char* state)
{
    button->setProperty("buttonState", state);
    __Repolish(button);
}

// Unpolish then polish makes the style apply the widget's current properties and style sheet
// again.
void VideoStreamingForm::__Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The player view is created after the control widget, so it would cover the controls; the control
// widget is therefore raised on every call. raise also lifts the video label and player view over
// the background labels.
void VideoStreamingForm::__PlaceVideo(bool raise)
{
    const QSize area = m_videoWidget->size();
    // The aspect ratio comes from the streaming manager, so the video rectangle follows the
    // stream's current ratio.
    const double ratio = ManagerNS::CStreamingManager::Instance().GetAspectRatio();
    const VideoGeometry g = ComputeVideoGeometry(area, ratio);
    LOG_WRITE(LOG_LEVEL_DEBUG, "video label ratio=%.3f,vw=%d,vh=%d", ratio, g.video.width(), g.video.height());
    m_videoLabel->setGeometry(g.video);
    if (m_playerView)
        m_playerView->setGeometry(g.video);
    if (raise)
    {
        m_videoLabel->raise();
        if (m_playerView)
            m_playerView->raise();
    }
    m_controlWidget->setGeometry(g.control);
    m_controlWidget->raise();
}

// With a page height of 916 and a 48-pixel toolbar, the strip lies at y = 866. Raising it keeps it
// over the layout children.
void VideoStreamingForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int toolBarHeight = m_toolBar->height();
    m_shadowStrip->setGeometry(0, height() - toolBarHeight - 2, width(), 2);
    m_shadowStrip->raise();
    // The video widget may not have its new size yet; the video widget's event filter catches the
    // size the layouts give it later.
    __LayOutVideoArea();
}

// With an 800x474 area, the blurred background becomes (2,2,796,470) and the dark overlay covers
// all 800x474.
void VideoStreamingForm::__LayOutVideoArea()
{
    const QSize area = m_videoWidget->size();
    m_bkLabel->setGeometry(2, 2, area.width() - 4, area.height() - 4);
    m_bkOverlayLabel->setGeometry(0, 0, area.width(), area.height());
    __PlaceVideo(false);
}

// If there is no cover photo path, or the image at that path fails to load, the built-in image is
// used instead.
void VideoStreamingForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    const std::string cover = ManagerNS::CMyInfoManager::Instance()->GetCoverPhotoPath();
    if (cover.empty() || !m_bkLabel->SetImage(QString::fromStdString(cover)))
        m_bkLabel->SetImage(":/style/style/dj.png");
    // Passing true raises the video parts once the page shows.
    __PlaceVideo(true);
}

// The resize is not consumed, so the video widget still handles it. Enter and Leave on the control
// widget are consumed and do not reach it.
bool VideoStreamingForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_videoWidget && event->type() == QEvent::Resize)
        __LayOutVideoArea();
    if (watched == m_controlWidget)
    {
        if (event->type() == QEvent::Enter)
        {
            m_powerButton->show();
            m_powerWidget->show();
            return true;
        }
        if (event->type() == QEvent::Leave)
        {
            m_powerButton->hide();
            m_powerWidget->hide();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The address is kept even when the web view is gone, so m_playerAddress always holds the last
// page asked for.
void VideoStreamingForm::__LoadPlayer(const std::string& address)
{
    m_playerAddress = address;
    if (!m_playerView)
        return;
    // No address (the local web server is not running): an empty page, not
    // the previous one.
    m_playerView->setUrl(address.empty() ? QUrl("about:blank") : QUrl(QString::fromStdString(address)));
}

// Returns false when the user declines, in which case nothing changes; any answer other than 1
// counts as declining. Returns true at once when not in any channel.
bool VideoStreamingForm::LeaveChannel(bool destroyPlayer)
{
    ManagerNS::CChannelManager* channel = ManagerNS::CChannelManager::Instance();
    if (channel->IsInMyChannel())
    {
        if (ShowMessageBox(this, "", TextNS::trans("Stop streaming and leave the channel?"), 3) != 1)
            return false;
        channel->StopStreaming();
    }
    else if (channel->IsInChannel())
    {
        if (ShowMessageBox(this, "", TextNS::trans("Stop streaming and leave the channel?"), 3) != 1)
            return false;
        // Loads the stop page before leaving, so the player page stops the stream it was showing.
        __LoadPlayer(BroadcastNS::StopPageUrl(BroadcastNS::PlayerPagePort()));
        channel->LeaveChannel(false);
    }
    if (destroyPlayer && m_playerView)
    {
        // The pointer is nulled after delete, so every later check of m_playerView skips the view.
        delete m_playerView.data();
        m_playerView = nullptr;
        LOG_WRITE(LOG_LEVEL_DEBUG, "video player dtor");
    }
    return true;
}

// Both power buttons leave the channel but keep the web view.
void VideoStreamingForm::on_powerButton_clicked() { LeaveChannel(false); }

void VideoStreamingForm::on_powerButton2_clicked() { LeaveChannel(false); }

// Both tabs are cleared first, then only the chosen one is set on. Each opening asks the web API
// again for the current singer's top spenders.
void VideoStreamingForm::on_rankButton_clicked()
{
    __SetButtonState(m_rankButton, "off");
    __SetButtonState(m_onlineButton, "off");
    ManagerNS::AuthHttpAPI::GetDJTopSpender(ManagerNS::CChannelManager::Instance()->GetSingerId());
    m_tabContent->setCurrentIndex(0);
    __SetButtonState(m_rankButton, "on");
}

void VideoStreamingForm::on_onlineButton_clicked()
{
    __SetButtonState(m_rankButton, "off");
    __SetButtonState(m_onlineButton, "off");
    m_tabContent->setCurrentIndex(1);
    __SetButtonState(m_onlineButton, "on");
}

// Unmuting restores the slider's current value as the volume; muting sends 0.
void VideoStreamingForm::__SetSpeakerMuted(bool muted)
{
    m_speakerMuted = muted;
    m_audioMuteButton->setStyleSheet(muted ? kSpeakerOff : kSpeakerOn);
    ManagerNS::CStreamingManager::Instance().SetSpeakerVolume(muted ? 0.0 : m_volSlider->value());
    __Repolish(m_audioMuteButton);
}

void VideoStreamingForm::__SetMicMuted(bool muted)
{
    m_micMuted = muted;
    LOG_WRITE(LOG_LEVEL_DEBUG, "MIC mute=%d", muted ? 1 : 0);
    m_micMuteButton->setStyleSheet(muted ? kMicOff : kMicOn);
    ManagerNS::CStreamingManager::Instance().SetMicVolume(muted ? 0.0 : m_micSlider->value());
    __Repolish(m_micMuteButton);
}

// Each click flips the speaker's mute state.
void VideoStreamingForm::on_audioMuteButton_clicked() { __SetSpeakerMuted(!m_speakerMuted); }

void VideoStreamingForm::on_micMuteButton_clicked() { __SetMicMuted(!m_micMuted); }

// Moving the slider while muted unmutes first, so the new volume is heard.
void VideoStreamingForm::on_volSlider_valueChanged(int val)
{
    if (m_speakerMuted)
        __SetSpeakerMuted(false);
    LOG_WRITE(LOG_LEVEL_DEBUG, "Audio vol=%d", val);
    ManagerNS::CStreamingManager::Instance().SetSpeakerVolume(val);
}

// Moving the microphone slider while muted unmutes the microphone first.
void VideoStreamingForm::on_micSlider_valueChanged(int val)
{
    if (m_micMuted)
        __SetMicMuted(false);
    LOG_WRITE(LOG_LEVEL_DEBUG, "MIC vol=%d", val);
    ManagerNS::CStreamingManager::Instance().SetMicVolume(val);
}

// Flips m_musicMuted and the button's look.
void VideoStreamingForm::on_musicButton_clicked()
{
    m_musicMuted = !m_musicMuted;
    __SetButtonState(m_musicButton, m_musicMuted ? "mute" : "normal");
}

// A dialog result of 0 means nothing was sent and no countdown starts. Otherwise, calling the
// timer handler directly shows the first minute count at once.
void VideoStreamingForm::on_notifyButton_clicked()
{
    if (NotifyWidget::ShowNotifyDialog(this) == 0)
        return;
    m_notifyMinutesLeft = kNotifyMinutes;
    m_notifyButton->setEnabled(false);
    OnNotifyButtonTimer();
}

// Stopping the timer first means a direct call with zero minutes left also cancels any pending
// tick. Starting at 3: the label reads 3, then 2, then 1 a minute apart, and the button is enabled
// after 3 minutes.
void VideoStreamingForm::OnNotifyButtonTimer()
{
    m_notifyTimer->stop();
    if (m_notifyMinutesLeft != 0)
    {
        m_notifyButton->setText(QString("Notification..%1Mins").arg(m_notifyMinutesLeft));
        --m_notifyMinutesLeft;
        m_notifyTimer->start(60000);
        return;
    }
    m_notifyButton->setEnabled(true);
    m_notifyButton->setText("Notification");
}

// With notify set, the count drops to 0 and the button is enabled at once. Otherwise the server's
// minutes start a countdown: a timeout of 5 disables the button for 5 minutes, and a timeout of 0
// enables it straight away.
void VideoStreamingForm::ProcessFollowerNotifyTimeout(bool notify, uint32 timeout)
{
    NOTIFY_REPOST_TO_GUI(FollowerNotifyTimeout, notify, timeout);
    if (notify)
    {
        m_notifyMinutesLeft = 0;
    }
    else
    {
        m_notifyButton->setEnabled(false);
        // The server's minutes, bounded: a day at most.
        m_notifyMinutesLeft = static_cast<int>(std::min<uint32>(timeout, kMaxServerNotifyMinutes));
    }
    LOG_WRITE(LOG_LEVEL_DEBUG, "notification enable=%d, timeout=%d", notify ? 1 : 0, m_notifyMinutesLeft);
    OnNotifyButtonTimer();
}

// Only page 1 is handled. The video label shows while broadcasting in the user's own channel;
// otherwise the player view shows. The control widget is then raised over whichever is visible.
void VideoStreamingForm::ProcessChangeUIPage(int page)
{
    NOTIFY_REPOST_TO_GUI(ChangeUIPage, page);
    if (page != 1)
        return;
    const bool broadcasting = ManagerNS::CChannelManager::Instance()->IsInMyChannel();
    m_videoLabel->setVisible(broadcasting);
    if (m_playerView)
        m_playerView->setVisible(!broadcasting);
    m_controlWidget->raise();
    __SetButtonState(m_onlineButton, "on");
    m_tabContent->setCurrentIndex(1);
}

// Joining a channel stops drawing captured video into the label.
void VideoStreamingForm::ProcessJoinChannel()
{
    NOTIFY_REPOST_TO_GUI(JoinChannel);
    m_filterInterface->stopCapturing();
}

// Under a lab test, a non-empty test stream address replaces the one given. An empty page address,
// when no server port is bound, leads __LoadPlayer to show a blank page.
void VideoStreamingForm::ProcessPlayerStart(string_t url)
{
    std::string stream = url;
    if (AppStartupSetting().bLabTest)
    {
        const std::string test = AppStartupSetting().GetTestStreamUrl();
        if (!test.empty())
            stream = test;
    }
    const std::string address = BroadcastNS::PlayPageUrl(BroadcastNS::PlayerPagePort(), stream);
    // The query holds the stream address, and with it the stream's key.
    if (address.empty())
        LOG_WRITE(LOG_LEVEL_WARNING, "no player page: the local web server is not running");
    else
        LOG_WRITE(LOG_LEVEL_INFO, "watch url=%s", ORLUTIL::UrlForLog(address).c_str());
    __LoadPlayer(address);
}

// Logging out stops the player page.
void VideoStreamingForm::ProcessKestovaLogout()
{
    NOTIFY_REPOST_TO_GUI(KestovaLogout);
    __LoadPlayer(BroadcastNS::StopPageUrl(BroadcastNS::PlayerPagePort()));
}

void VideoStreamingForm::ProcessUserDuplicateLogin()
{
    NOTIFY_REPOST_TO_GUI(UserDuplicateLogin);
    ShowMessageBox(this, "",
                   TextNS::trans("You have signed in from another location. Your current session will be terminated."),
                   1);
}

// Only a result of 0 reposts and shows the message; any other result is dropped.
void VideoStreamingForm::ProcessUserFollow(uint32 userId, uint32 res, uint32 notifyUserNum)
{
    if (res != 0)
        return;
    NOTIFY_REPOST_TO_GUI(UserFollow, userId, res, notifyUserNum);
    ShowMessageBox(this, "", TextNS::trans("follower(s) were online and have been notified!"), 1);
}

// show runs at once when the user is still online. Otherwise it runs when the web API answers, and
// the QPointer skips it if the form has been destroyed by then.
void VideoStreamingForm::__WithUserName(int userId, std::function<void(const QString&)> show)
{
    UserInfoWrapperPtr_t user = ManagerNS::CChannelManager::Instance()->GetOnlineUser(userId);
    if (user)
    {
        show(QString::fromStdString(user->GetDisplayName()));
        return;
    }
    // Not in the room any more: ask the web API; the answer comes back on this thread.
    QPointer<VideoStreamingForm> self(this);
    ManagerNS::AuthHttpAPI::RequestUserNameByID(userId,
                                                [self, show](bool, const std::wstring& name)
                                                {
                                                    if (self)
                                                        show(QString::fromStdWString(name));
                                                });
}

// The success message appears only when the ban worked and this user owns the channel.
void VideoStreamingForm::ProcessBanUserResult(int userId, bool ok)
{
    NOTIFY_REPOST_TO_GUI(BanUserResult, userId, ok);
    if (!ok || !ManagerNS::CChannelManager::Instance()->IsInMyChannel())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "ban user %d failed", userId);
        return;
    }
    __WithUserName(userId,
                   [this, userId](const QString& name)
                   {
                       ShowMessageBox(this, "",
                                      QString("%1%2(%3)")
                                          .arg(TextNS::trans("Successfully ban user:"), name)
                                          .arg(userId),
                                      1);
                   });
}

// A kick of this user always shows the reason. Kicks of others show only to the channel's owner.
void VideoStreamingForm::ProcessUserKicked(int nUserId, string_t reason)
{
    const QString why = QString::fromStdString(reason);
    if (nUserId == ManagerNS::CMyInfoManager::Instance()->GetUserId())
    {
        ShowMessageBox(this, TextNS::trans("Kick User"), QString("You are forced to leave this room, reason:%2").arg(why),
                       1);
        return;
    }
    if (!ManagerNS::CChannelManager::Instance()->IsInMyChannel())
        return;
    __WithUserName(nUserId,
                   [this, nUserId, why](const QString& name)
                   {
                       // The first arg fills %1 and the user ID fills %2; the four-argument arg
                       // fills %3 to %6. For user 42 named bob with reason spam, the text reads
                       // "User ID:42 User Name:bob was kicked out of this room, reason:spam".
                       const QString text = QString("%1:%2 %3:%4 %5%6")
                                                .arg(TextNS::trans("User ID"))
                                                .arg(nUserId)
                                                .arg(TextNS::trans("User Name"), name,
                                                     TextNS::trans("was kicked out of this room, reason:"), why);
                       ShowMessageBox(this, TextNS::trans("Kick User"), text, 1);
                   });
}
