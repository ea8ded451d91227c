/*
 * Shows either the sign-in button (stack page 0) or the signed-in user's avatar, nick name, id,
 * following and follower counts and gold (page 1), switched by the login and logout notifies. Two
 * parentless popups hang off it: the profile popup, opened by clicking the name or the profile
 * label and carrying Logout, and the top-up popup. Each popup is shown or hidden by its own
 * focusChanged signal. After sign-in the avatar is requested from the resource manager and set on
 * the GUI thread, and logout leaves the channel through __LeaveChannel.
 */
#include "src/GUI/src/singer/SingerInfoPanel.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QPointer>

#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/singer/ProfileWidget.h"
#include "src/GUI/src/singer/TopupWidget.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/GUI/src/widgets/PlainText.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/UserCurrencyWrapper.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/TopupUrlBuilder.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/res/ResManager.h"
#include "ui_SingerInfoPanel.h"

namespace
{
const int kAvatarResource = 1;
// Room for the nick name beside the avatar and before the arrow.
const int kNameWidth = 112;
}

SingerInfoPanel::SingerInfoPanel(QWidget* parent) : QWidget(parent), ui(new Ui::SingerInfoPanel)
{
    ui->setupUi(this);
    __InitUI();
}

SingerInfoPanel::~SingerInfoPanel()
{
    // The popups were made without a parent, so Qt does not delete them with the panel.
    delete profilePopup;
    delete topupPopup;
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "SingerInfoPanel dtor");
}

void SingerInfoPanel::__InitUI()
{
    ui->stackedWidget->setCurrentIndex(0);
    ui->currencyLabel->adjustSize();
    ui->loginButton->setText(TextNS::trans("Login"));
    ui->acctBalanceLabel->setText(TextNS::trans("Account balance"));
    ui->followinglbl->setText(TextNS::trans("Following"));
    ui->followerLbl->setText(TextNS::trans("Follower"));
    // Server strings are shown as they are, never as rich text.
    ui->nickname->setTextFormat(Qt::PlainText);
    ui->userId->setTextFormat(Qt::PlainText);

    connect(ui->nickname, &ClickableLabel::clicked, this, &SingerInfoPanel::OnProfileClicked);
    connect(ui->profileLabel, &ClickableLabel::clicked, this, &SingerInfoPanel::OnProfileClicked);

    // Parentless, so the popup is a top-level window that the click handlers place in screen
    // coordinates.
    profilePopup = new ProfileWidget(nullptr);
    profilePopup->hide();
    connect(profilePopup, &ProfileWidget::focusChanged, this, &SingerInfoPanel::OnProfileWidgetFocusChange);
    connect(profilePopup, &ProfileWidget::logoutClicked, this, &SingerInfoPanel::OnLogoutClicked);

    topupPopup = new TopupWidget(nullptr);
    topupPopup->hide();
    connect(topupPopup, &TopupWidget::focusChanged, this, &SingerInfoPanel::OnTopupWidgetFocusChange);

    // Nothing shows the top-up row again: the popup is wired but out of reach.
    ui->topupWidget->hide();
}

// Groups the decimal digits in threes from the right: for 1234567, n is 7 and commas go before i =
// 1 and i = 4, giving 1,234,567; 123 and 0 come back without commas.
QString SingerInfoPanel::FormatGold(uint64_t gold)
{
    const QString digits = QString::number(gold);
    QString out;
    const int n = digits.size();
    for (int i = 0; i < n; ++i)
    {
        if (i > 0 && (n - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

void SingerInfoPanel::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void SingerInfoPanel::on_loginButton_clicked()
{
    // An empty callback is passed; when CheckLogin returns false, the web sign-in window is
    // offered.
    if (!ManagerNS::CLoginManager::Instance()->CheckLogin(std::function<void()>()))
        WebLoginNS::ShowWebLogin();
}

void SingerInfoPanel::on_topupButton_clicked()
{
    std::string url;
    CTopupUrlBuilder::Instance().BuildTopupUrl(url, ManagerNS::CMyInfoManager::Instance()->GetUserId());
    const QPoint at = ui->topupButton->mapToGlobal(QPoint(0, 0));
    // Placed 22 pixels right of the button and a third of its own height above the button's top: a
    // button at (300, 500), 80 wide, and a popup 120 high give (402, 460).
    topupPopup->move(at.x() + ui->topupButton->width() + 22, at.y() - topupPopup->height() / 3);
    topupPopup->SetUrl(url);
    topupPopup->show();
    topupPopup->setFocus(Qt::OtherFocusReason);
}

void SingerInfoPanel::OnProfileClicked()
{
    QWidget* name = ui->nickname;
    // The point just below the name, in its parent's coordinates, mapped to the screen.
    const QPoint below(name->x(), name->y() + name->height());
    profilePopup->move(name->parentWidget()->mapToGlobal(below));
    profilePopup->show();
    profilePopup->setFocus(Qt::OtherFocusReason);
}

void SingerInfoPanel::OnLogoutClicked()
{
    // The question is asked from the panel: the popup has gone by then.
    profilePopup->hide();
    // A result of 0 cancels and leaves the session and the channel as they are.
    if (ShowMessageBox(this, QString(), TextNS::trans("Are you sure you want to logout?"), 3) == 0)
        return;
    __LeaveChannel();
    ManagerNS::CLoginManager::Instance()->Logout();
}

void SingerInfoPanel::__LeaveChannel()
{
    // In the own room the stream is stopped; in another channel the channel is left; in neither,
    // nothing happens.
    ManagerNS::CChannelManager* channel = ManagerNS::CChannelManager::Instance();
    if (channel->IsInMyChannel())
        channel->StopStreaming();
    else if (channel->IsInChannel())
        channel->LeaveChannel(false);
}

// Focus-out and hide both arrive as false, so any way the popup loses focus or closes ends in
// hide().
void SingerInfoPanel::OnProfileWidgetFocusChange(bool in)
{
    if (in)
        profilePopup->show();
    else
        profilePopup->hide();
}

void SingerInfoPanel::OnTopupWidgetFocusChange(bool flag)
{
    if (flag)
        topupPopup->show();
    else
        topupPopup->hide();
}

void SingerInfoPanel::OnUpdateImage(CDownloadReq req)
{
    // May be called from any thread. Off the GUI thread, the same method is queued onto this
    // object's thread, with req copied through its registered meta type, and the call returns.
    if (!NotifyNS::IsGuiThread())
    {
        qRegisterMetaType<CDownloadReq>("CDownloadReq");
        QMetaObject::invokeMethod(this, "OnUpdateImage", Qt::QueuedConnection,
                                  QGenericArgument("CDownloadReq", static_cast<const void*>(&req)));
        return;
    }
    // A failed download leaves the current avatar in place.
    if (!req.bSuccess)
        return;
    ui->avatar1->SetPixmap(QString::fromStdWString(req.GetFilePath()), false);
}

void SingerInfoPanel::ProcessUpdateFollowingNum(int num)
{
    NOTIFY_REPOST_TO_GUI(UpdateFollowingNum, num);
    // Shown as received; only gold gets FormatGold's grouping.
    ui->followingLabel->setText(QString::number(num));
}

void SingerInfoPanel::ProcessUpdateFollowerCount(int count)
{
    NOTIFY_REPOST_TO_GUI(UpdateFollowerCount, count);
    ui->followedLabel->setText(QString::number(count));
}

void SingerInfoPanel::ProcessKestovaLogin()
{
    NOTIFY_REPOST_TO_GUI(KestovaLogin);
    ManagerNS::CMyInfoManager* me = ManagerNS::CMyInfoManager::Instance();
    ui->stackedWidget->setCurrentIndex(1);
    // A long name is cut with an ellipsis where the arrow begins; the whole
    // name stays in the tooltip.
    const QString name = QString::fromStdString(me->GetNickName());
    // Polished first so the style sheet's font is in place before the name is measured.
    ui->nickname->ensurePolished();
    ui->nickname->setText(QFontMetrics(ui->nickname->font()).elidedText(name, Qt::ElideRight, kNameWidth));
    ui->nickname->setToolTip(PlainToolTip(name));
    ui->userId->setText(QString::number(me->GetUserId()));
    const std::string icon = me->GetIcon();
    LOG_WRITE(LOG_LEVEL_DEBUG, "user icon=%s", icon.c_str());
    // The answer may come after the panel is gone.
    QPointer<SingerInfoPanel> self(this);
    ManagerNS::CResManager::Instance()->RequestResource(
        kAvatarResource, icon,
        [self](CDownloadReq req)
        {
            if (self)
                self->OnUpdateImage(req);
        },
        false);
}

void SingerInfoPanel::ProcessKestovaLogout()
{
    NOTIFY_REPOST_TO_GUI(KestovaLogout);
    // The sign-in page is shown on every logout, whatever the check below decides.
    ui->stackedWidget->setCurrentIndex(0);
    // The service refused the session's sign-in again: no question was asked,
    // so the page the user sees ends the channel as a sign-out would and
    // offers the sign-in window (one panel is visible at a time).
    if (!ManagerNS::CLoginManager::Instance()->IsSessionRefused() || !isVisible())
        return;
    __LeaveChannel();
    WebLoginNS::ShowWebLogin();
}

void SingerInfoPanel::ProcessKestovaLoginError() { LOG_WRITE(LOG_LEVEL_WARNING, "User login error."); }

void SingerInfoPanel::ProcessUpdateUserCurrency(userCurrencyWrapperPtr_t pCurrency)
{
    NOTIFY_REPOST_TO_GUI(UpdateUserCurrency, pCurrency);
    // A null currency leaves the label at its last value.
    if (!pCurrency)
        return;
    ui->currencyLabel->setText(FormatGold(pCurrency->GetGold()));
    // Resized to the new text so a longer number is not clipped.
    ui->currencyLabel->adjustSize();
}
