/*
 * Fills one list row from a user wrapper and keeps it right as the lists rebind it to other users.
 * SetUser resets the form, then asks the resource manager for the avatar and bubble pictures
 * without waiting. Each request captures a QPointer and the m_shown count of its time, so answers
 * for a deleted row or an earlier user are dropped. The picture handlers queue themselves to the
 * GUI thread when called elsewhere. The menu and the confirmations go through one process-wide
 * UserRowLinks, built by Program() on first use and replaceable with SetLinks.
 */
#include "src/GUI/src/users/UserInfoOnlineWidget.h"

#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/GUI/src/widgets/RoundAvatarLabel.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/res/ResManager.h"
#include "ui_UserInfoOnlineWidget.h"

// Q_ARG and the queued calls of the picture slots need CDownloadReq as a known metatype.
Q_DECLARE_METATYPE(CDownloadReq)

namespace
{
const int kAvatarResource = 1;
const int kBubbleResource = 17;
const int kAvatarSide = 42;
const int kBadgeTitleLength = 6;

UserRowLinks& Links()
{
    // Function-local static: Program() runs on the first call, and SetLinks writes into this same
    // object.
    static UserRowLinks links = UserRowLinks::Program();
    return links;
}

// Queues `slot` of `row` with the request when called off the GUI thread.
bool RepostRequest(QObject* row, const char* slot, const CDownloadReq& req)
{
    // On the GUI thread it returns false, so the caller goes on and handles the request itself.
    if (NotifyNS::IsGuiThread())
        return false;
    // Registered by name once, on the first repost; a queued call must be able to copy the
    // argument.
    static const int registered = qRegisterMetaType<CDownloadReq>("CDownloadReq");
    (void)registered;
    QMetaObject::invokeMethod(row, slot, Qt::QueuedConnection, Q_ARG(CDownloadReq, req));
    return true;
}
}  // namespace

void UserInfoOnlineWidget::SetLinks(UserRowLinks links)
{
    // Rows read Links() on every use, so this also changes rows that already exist.
    Links() = std::move(links);
}

UserInfoOnlineWidget::UserInfoOnlineWidget(UserInfoWrapperPtr_t user, QWidget* parent)
    : QWidget(parent), ui(new Ui::UserInfoOnlineWidget)
{
    ui->setupUi(this);
    // With the custom policy a right click emits customContextMenuRequested instead of showing a
    // default menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &UserInfoOnlineWidget::ShowContextMenu);
    SetUser(std::move(user));
}

UserInfoOnlineWidget::~UserInfoOnlineWidget()
{
    delete ui;
}

QSize UserInfoOnlineWidget::RowSize()
{
    // Built once from a throwaway row with no user. SetUser(nullptr) leaves every label shown, so
    // this empty form is as large as a filled row.
    static const QSize size = UserInfoOnlineWidget(nullptr, nullptr).sizeHint();
    return size;
}

void UserInfoOnlineWidget::SetUser(UserInfoWrapperPtr_t user)
{
    m_user = std::move(user);
    // Read once per user; OffersMenu uses the stored value.
    m_channelUser = m_user && m_user->IsChannelUser();
    // Bumped before any request: answers that carry the previous count are for the user shown
    // before and are ignored.
    ++m_shown;
    if (!m_user)
    {
        ui->avatarLabel->clear();
        ui->nameLabel->clear();
        // Cleared but still shown, so an empty row keeps the full row's size.
        for (QLabel* label : {ui->family, ui->spendLevel, ui->bubbleLabel})
        {
            label->clear();
            label->show();
        }
        return;
    }

    __RequestAvatar();
    ui->nameLabel->setText(QString::fromStdString(m_user->GetDisplayName()));

    std::string title;
    unsigned badgeLevel = 0;
    // The badge shows only when the user holds one for the current broadcaster.
    if (m_user->GetSingerBadge(title, badgeLevel))
    {
        ui->family->setPixmap(BadgePicture(title, badgeLevel));
        ui->family->show();
    }
    else
        ui->family->hide();

    const int level = m_user->GetSpendLevel();
    // Level 0 shows no level icon.
    if (level != 0)
    {
        ui->spendLevel->setPixmap(GetSpendLevelIcon(level));
        ui->spendLevel->show();
    }
    else
        ui->spendLevel->hide();

    __RequestBubble();
}

void UserInfoOnlineWidget::__ShowDefaultAvatar()
{
    // Made once: rows show it whenever a user comes into sight.
    static const QPixmap picture = QPixmap(QStringLiteral(":/style/style/djroom_bg_head_small.png"))
                                       .scaled(kAvatarSide, kAvatarSide, Qt::IgnoreAspectRatio,
                                               Qt::SmoothTransformation);
    ui->avatarLabel->setScaledContents(true);
    ui->avatarLabel->setPixmap(picture);
}

void UserInfoOnlineWidget::__RequestAvatar()
{
    // The default picture shows until (and unless) the user's own arrives; the
    // request never blocks the list.
    __ShowDefaultAvatar();
    const std::string url = m_user->GetIconUrl();
    bool asked = false;
    // Only a link starting with "b|" is requested; any other link keeps the default picture and is
    // only logged.
    if (url.compare(0, 2, "b|") == 0)
    {
        // The resource manager answers on the GUI thread.
        QPointer<UserInfoOnlineWidget> self(this);
        const unsigned shown = m_shown;
        ManagerNS::CResManager::Instance()->RequestResource(
            kAvatarResource, url,
            [self, shown](CDownloadReq req) {
                // Used only while the row exists, still shows the same user and the download
                // worked; a failed download keeps the default picture.
                if (self && self->m_shown == shown && req.bSuccess)
                    self->__UpdateAvatarUserImage(req);
            },
            false);
        asked = true;
    }
    if (!asked)
        LOG_WRITE(LOG_LEVEL_DEBUG, "user %ld use default icon=%ld", static_cast<long>(m_user->GetUserId()),
                  static_cast<long>(m_user->GetIcon()));
}

void UserInfoOnlineWidget::__RequestBubble()
{
    uint64_t bubble = 0;
    // A user with no bubble id gets no request and no bubble.
    if (!m_user->GetBubbleId(bubble))
    {
        ui->bubbleLabel->hide();
        return;
    }
    // Hidden until its picture is there.
    ui->bubbleLabel->hide();
    QPointer<UserInfoOnlineWidget> self(this);
    const unsigned shown = m_shown;
    ManagerNS::CResManager::Instance()->RequestResource(
        kBubbleResource, "bubble" + std::to_string(bubble),
        [self, shown](CDownloadReq req) {
            if (self && self->m_shown == shown && req.bSuccess)
                self->__UpdateBubbleImage(req);
        },
        false);
}

void UserInfoOnlineWidget::__UpdateAvatarUserImage(CDownloadReq req)
{
    // Called off the GUI thread, this queues the same slot; on the GUI thread RepostRequest
    // returns false and the picture is set.
    if (RepostRequest(this, "__UpdateAvatarUserImage", req))
        return;
    LOG_WRITE(LOG_LEVEL_DEBUG, "user online avatar=%ls", req.GetFilePath().c_str());
    ui->avatarLabel->SetPixmap(QString::fromStdWString(req.GetFilePath()), false);
}

void UserInfoOnlineWidget::__UpdateBubbleImage(CDownloadReq req)
{
    if (RepostRequest(this, "__UpdateBubbleImage", req))
        return;
    const QPixmap picture = LoadPixmapFile(QString::fromStdWString(req.GetFilePath()));
    // A file that cannot be read leaves the bubble hidden.
    if (picture.isNull())
        return;
    ui->bubbleLabel->setPixmap(picture);
    ui->bubbleLabel->show();
}

QPixmap UserInfoOnlineWidget::BadgePicture(const std::string& title, unsigned level)
{
    // Levels outside 1 to 4, 0 among them, use background 1: level 7 gets family_badge_1.
    const unsigned shown = level >= 1 && level <= 4 ? level : 1;
    QPixmap badge(QStringLiteral(":/style/style/family_badge_%1.png").arg(shown));
    // Cut by characters: a Thai letter is three bytes in the title.
    const QVector<uint> characters = QString::fromStdString(title).toUcs4();
    // A nine-character title keeps its first six characters; a shorter title is drawn whole.
    const QVector<uint> head = characters.mid(0, kBadgeTitleLength);
    const QString text = QString::fromUcs4(head.constData(), head.size());
    QPainter painter(&badge);
    QFont font(QStringLiteral("Arial"), 7, 75);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("#ffffff")));
    painter.drawText(QPoint(15, 12), text);
    painter.end();
    return badge;
}

bool UserInfoOnlineWidget::OffersMenu() const
{
    const UserRowLinks& links = Links();
    // A null user, a user who is not a channel user or any unset link turns the menu off before
    // any link is called.
    if (!m_user || !m_channelUser || !links.isInMyChannel || !links.ownUserId)
        return false;
    // Never offered on the row showing oneself.
    return links.isInMyChannel() && m_user->GetUserId() != links.ownUserId();
}

QMenu* UserInfoOnlineWidget::BuildMenu()
{
    // Not the row's child: Ban and Kick ask their question from inside the
    // menu's own handling, and the row may be deleted meanwhile (the viewer
    // leaves, the list is replaced); the menu must outlive that.
    auto* menu = new QMenu(tr("Context menu"), nullptr);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setContentsMargins(2, 2, 2, 2);
    menu->setStyleSheet(QStringLiteral("QMenu {background-color: #ffffff;border-radius:2px;height: 80px;width:80px;}") +
                        QStringLiteral("QMenu::item{ padding-left: 20px;width:80px;height:40px;font-size:14px;color:#000000; }") +
                        QStringLiteral("QMenu::item:selected {background-color: #F3F3F3;border:none} ") +
                        QStringLiteral("QMenu::icon {min-width: 20px;min-height: 20px; border:none;} "));
    QAction* ban = menu->addAction(TextNS::trans("Ban"));
    QAction* kick = menu->addAction(TextNS::trans("Kick"));
    ban->setObjectName(QStringLiteral("banAction"));
    kick->setObjectName(QStringLiteral("kickAction"));
    // The row may show someone else by the time an entry is chosen (the list
    // changed under the open menu): the entries keep the user they were for.
    const UserInfoWrapperPtr_t named = m_user;
    // The row is the connection's context: if it is deleted before a choice, the connection goes
    // and the entry does nothing.
    connect(ban, &QAction::triggered, this, [this, named] { __Confirm(named, Links().showBanDialog); });
    connect(kick, &QAction::triggered, this, [this, named] { __Confirm(named, Links().showKickDialog); });
    return menu;
}

void UserInfoOnlineWidget::ShowContextMenu(QPoint pos)
{
    if (!OffersMenu())
        return;
    QMenu* menu = BuildMenu();
    QPointer<QMenu> guard(menu);
    // exec runs a nested event loop until the menu closes, and the row may be deleted meanwhile.
    menu->exec(mapToGlobal(pos));
    // Deleted through the guard: if the menu was already destroyed during exec, the guard is null
    // and the delete does nothing.
    delete guard.data();
}

void UserInfoOnlineWidget::__BanUser()
{
    // Acts on the user shown now, unlike the menu entries, which keep the user they were built
    // for.
    __Confirm(m_user, Links().showBanDialog);
}

void UserInfoOnlineWidget::__KickUser()
{
    __Confirm(m_user, Links().showKickDialog);
}

void UserInfoOnlineWidget::__Confirm(const UserInfoWrapperPtr_t& user,
                                     const std::function<int(int, QString, QWidget*)>& confirm)
{
    // Nothing happens without a user or a dialog function; the dialog's result is not used here.
    if (user && confirm)
        confirm(user->GetUserId(), QString::fromStdString(user->GetDisplayName()), this);
}
