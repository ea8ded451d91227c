#pragma once
// The "Online" and "Rank" lists of the broadcast page's left column.
//
// UserInfoOnlinePanel keeps the channel's users current: each UpdateUserList
// replaces the list, UserJoin and UserLeave change it in place (ignored until
// the first list). UserRankPanel shows each UserRankList answer of the
// top-spender query. Both live on the GUI thread; list events raised elsewhere
// are moved there.
#include <QListView>
#include <QSharedPointer>
#include <QWidget>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/users/UserInfoOnlineModel.h"

namespace Ui
{
class UserInfoOnlinePanel;
}

namespace UsersNS
{
// What both lists share: the form, the list view set up for rows of widgets,
// and the current model (null until the first list).
class CUserListPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CUserListPanel(QWidget* parent);
    ~CUserListPanel() override;

    UserInfoOnlineModel* Model() const { return m_model.data(); }
    QListView* View() const { return m_view; }

protected:
    // Makes a model of the list, sets it on the view and places its rows; the
    // previous model goes.
    void ReplaceList(const UserInfoWrapperPtrList_t& users);

    Ui::UserInfoOnlinePanel* ui;
    QSharedPointer<UserInfoOnlineModel> m_model;
    QListView* m_view;
};
}  // namespace UsersNS

class UserInfoOnlinePanel : public UsersNS::CUserListPanel
{
    Q_OBJECT
public:
    explicit UserInfoOnlinePanel(QWidget* parent = nullptr);

public slots:
    void ProcessUpdateUserList(UserInfoWrapperPtrList_t users);
    void ProcessUserJoin(UserInfoWrapperPtr_t pUser);
    void ProcessUserLeave(UserInfoWrapperPtr_t pUser);

private:
    NotifyNS::CUpdateUserListNotify<UserInfoOnlinePanel> m_updateUserList{this};
    NotifyNS::CUserJoinNotify<UserInfoOnlinePanel> m_userJoin{this};
    NotifyNS::CUserLeaveNotify<UserInfoOnlinePanel> m_userLeave{this};
};

class UserRankPanel : public UsersNS::CUserListPanel
{
    Q_OBJECT
public:
    explicit UserRankPanel(QWidget* parent = nullptr);

public slots:
    void ProcessUserRankList(UserInfoWrapperPtrList_t users);

private:
    NotifyNS::CUserRankListNotify<UserRankPanel> m_userRankList{this};
};

namespace UsersNS
{
// Both panels' view settings after the form is set up.
void SetUpListView(QListView* view);
}  // namespace UsersNS
