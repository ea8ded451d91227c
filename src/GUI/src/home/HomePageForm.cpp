/*
 * Builds the home page from its form, puts the broadcaster panel and the lobby grid into their
 * holders, and swaps the Hot and Following icons under the pointer through an event filter. A
 * click on the go-live button runs a chain of steps. First a sign-in check, which may hold the
 * step until sign-in. Then one DJ check at a time over HTTP. By its answer, the chain goes on to
 * the cover photo dialog and the hand-over to the channel manager, to the DJ application site, or
 * to a failure message. Each deferred step holds the page through a QPointer and does nothing once
 * the page is gone.
 */
#include "src/GUI/src/home/HomePageForm.h"

#include <QDesktopServices>
#include <QEvent>
#include <QPointer>
#include <QUrl>

#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/cover/CoverPhotoWidget.h"
#include "src/GUI/src/home/AdvBannerPanel.h"
#include "src/GUI/src/home/ChannelListForm.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/singer/SingerInfoPanel.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/ZVPrimaryTcpAction.h"
#include "ui_HomePageForm.h"

namespace
{
// Resource paths of each button's icon at rest and under the pointer; the event filter picks one
// on Enter and Leave.
const char kHotIcon[] = ":/style/style/menu_ic_hot_default.png";
const char kHotIconHover[] = ":/style/style/menu_ic_hot_selected.png";
const char kFollowIcon[] = ":/style/style/menu_ic_follow_default.png";
const char kFollowIconHover[] = ":/style/style/menu_ic_follow_selected.png";
}  // namespace

HomePageForm::HomePageForm(QWidget* parent) : QWidget(parent), ui(new Ui::HomePageForm)
{
    ui->setupUi(this);

    m_singerPanel = new SingerInfoPanel(this);
    ui->singerHolder->layout()->addWidget(m_singerPanel);

    m_channelList = new ChannelListForm(this);
    ui->channelListHolder->layout()->addWidget(m_channelList);

    ui->myChannelButton->setText(TextNS::trans("Start Streaming"));
    ui->liveChannelButton->setText(TextNS::trans("Hot"));
    ui->followingButton->setText(TextNS::trans("Following"));
    // The page has no list of followed channels.
    ui->followingButton->hide();

    // The page watches both buttons' Enter and Leave events to swap their icons; the hidden
    // Following button is watched too.
    ui->liveChannelButton->installEventFilter(this);
    ui->followingButton->installEventFilter(this);
}

HomePageForm::~HomePageForm()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "HomePageForm dtor");
}

AdvBannerPanel* HomePageForm::BannerPanel() const { return ui->advHolder; }

QString HomePageForm::DJApplicationUrl()
{
    // The service's web site; the lab-test set names the test site.
    const std::string site = ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::SignIn);
    // A site left empty gives an empty string, which the not-a-DJ branch takes as nothing to open;
    // otherwise a slash is appended to the site.
    return site.empty() ? QString() : QString::fromStdString(site) + "/";
}

bool HomePageForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
    {
        const bool hover = event->type() == QEvent::Enter;
        if (watched == ui->liveChannelButton)
            ui->liveChannelButton->setIcon(QIcon(hover ? kHotIconHover : kHotIcon));
        else if (watched == ui->followingButton)
            ui->followingButton->setIcon(QIcon(hover ? kFollowIconHover : kFollowIcon));
    }
    // The filter only changes icons and never consumes an event: the base class decides, so the
    // buttons still get their hover events.
    return QWidget::eventFilter(watched, event);
}

void HomePageForm::on_liveChannelButton_clicked() { m_channelList->RefreshHotChannelList(); }

void HomePageForm::on_myChannelButton_clicked()
{
    QPointer<HomePageForm> self(this);
    // The step goes through the guard, so a sign-in that finishes after the page is destroyed runs
    // nothing.
    auto step = [self]
    {
        if (self)
            self->__GoLiveStep();
    };
    // Signed out: the login manager keeps the step and runs it after the sign-in.
    if (ManagerNS::CLoginManager::Instance()->CheckLogin(step))
        step();
    else
        WebLoginNS::ShowWebLogin();
}

void HomePageForm::__GoLiveStep()
{
    // Only one DJ request at a time: a second click while one is out returns here, and only the
    // answer clears the flag.
    if (m_djCheckPending)
        return;
    m_djCheckPending = true;
    const ManagerNS::CMyInfoManager& me = *ManagerNS::CMyInfoManager::Instance();
    QPointer<HomePageForm> self(this);
    ManagerNS::AuthHttpAPI::RequestDJId(me.GetUserId(), me.GetEncodedSessionKey(),
                                        [self](int status)
                                        {
                                            if (self)
                                                self->__OnDJStatus(status);
                                        });
}

void HomePageForm::__OnDJStatus(int status)
{
    m_djCheckPending = false;
    // Status 1 goes on to stream; a 0 from the cover photo dialog ends the flow before anything is
    // started.
    if (status == 1)
    {
        if (ShowCoverPhotoDialog(this) == 0)
            return;
        // The box gives up after kConnectingTimeoutMs (10 s), and its callback then stops the
        // streaming that the channel manager starts below.
        ShowTimeoutMessageBox(
            this, QString(), "connecting...", "timeout, please try later",
            [] { ManagerNS::CChannelManager::Instance()->ForceStopStreaming(); }, kConnectingTimeoutMs, 3);
        N::ChannelConnectingNotifyManager().Notify();
        // From here the channel manager drives the connection; the stream's
        // arrival closes the box (MessageBoxClose) and switches the page.
        ManagerNS::CChannelManager::Instance()->StartStreaming();
        return;
    }
    if (status == 0)
    {
        // Status 0: only a non-zero answer to the box opens the DJ application site, and only when
        // that address is not empty.
        if (ShowMessageBox(this, QString(),
                           TextNS::trans("You are not a DJ, you will be redirect to DJ Application website"), 1) != 0)
        {
            const QString url = DJApplicationUrl();
            if (!url.isEmpty())
                QDesktopServices::openUrl(QUrl(url));
        }
        return;
    }
    // Any other status counts as a failed check: the user is told, and the primary TCP action's
    // disconnect handling runs.
    ShowMessageBox(this, QString(), TextNS::trans("unable to check your DJ status now, please try again later"), 1);
    LOG_WRITE(LOG_LEVEL_DEBUG, "getdjid return invalid session key, relogin now");
    NetNS::CZVPrimaryTcpAction::Instance()->OnDisconnected();
}
