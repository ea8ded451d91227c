#pragma once
// One row of the online-user and top-spender lists: round avatar, name, spend
// level, chat bubble and the badge the user holds for the current broadcaster.
// While the broadcaster is live in the own channel, a right click on another
// channel user offers Ban and Kick (both confirmed before anything is sent).
// The lists hand one row widget from user to user as they scroll (SetUser).
#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <functional>

#include "src/app/helper/DownloadReq.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace Ui
{
class UserInfoOnlineWidget;
}

// What the rows ask of the rest of the program. Program() reaches the channel
// manager, the own user and the confirmation dialogs; tests put in their own.
struct UserRowLinks
{
    std::function<bool()> isInMyChannel;
    std::function<int()> ownUserId;
    // (user id, display name, parent) -> the dialog's result.
    std::function<int(int, QString, QWidget*)> showBanDialog;
    std::function<int(int, QString, QWidget*)> showKickDialog;

    static UserRowLinks Program();
};

class UserInfoOnlineWidget : public QWidget
{
    Q_OBJECT
public:
    UserInfoOnlineWidget(UserInfoWrapperPtr_t user, QWidget* parent);
    ~UserInfoOnlineWidget() override;

    // Shows that user from now on; pictures still on their way for the user
    // before are dropped. A null user leaves the form empty.
    void SetUser(UserInfoWrapperPtr_t user);

    // The row form's designed size.
    static QSize FormSize() { return QSize(242, 57); }
    // The size hint of a row before it shows anyone (every row is as high).
    static QSize RowSize();
    // Replaces what every row calls (tests); an empty member leaves the menu out.
    static void SetLinks(UserRowLinks links);

    const UserInfoWrapperPtr_t& User() const { return m_user; }
    // The badge picture: the level's background (1 to 4, else 1) with the
    // title's first six characters.
    static QPixmap BadgePicture(const std::string& title, unsigned level);
    // True when a right click on this row opens the Ban/Kick menu.
    bool OffersMenu() const;
    // The menu as ShowContextMenu builds it (the caller owns it); its entries
    // act on the user shown when it was built.
    class QMenu* BuildMenu();

public slots:
    void __UpdateAvatarUserImage(CDownloadReq req);
    void __UpdateBubbleImage(CDownloadReq req);
    void ShowContextMenu(QPoint pos);
    void __BanUser();
    void __KickUser();

private:
    void __RequestAvatar();
    void __RequestBubble();
    void __ShowDefaultAvatar();
    // The confirmation of `confirm` for that user, this row its parent.
    void __Confirm(const UserInfoWrapperPtr_t& user, const std::function<int(int, QString, QWidget*)>& confirm);

    Ui::UserInfoOnlineWidget* ui;
    UserInfoWrapperPtr_t m_user;
    bool m_channelUser = false;
    // Counts the users shown: a picture asked for under another count is stale.
    unsigned m_shown = 0;
};
