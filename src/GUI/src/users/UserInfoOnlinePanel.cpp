/*
 * Sets up the list view that both user panels share and builds a new UserInfoOnlineModel for each
 * full list. The online panel also applies joins and leaves to its current model. Full lists pass
 * through NOTIFY_REPOST_TO_GUI before ReplaceList, so the replacement is done on the GUI thread.
 */
#include "src/GUI/src/users/UserInfoOnlinePanel.h"

#include "src/GUI/src/notify/NotifyGui.h"
#include "ui_UserInfoOnlinePanel.h"

namespace UsersNS
{
void SetUpListView(QListView* view)
{
    view->setFlow(QListView::TopToBottom);
    view->setWrapping(false);
    // One size hint then stands for every row, matching data(), which gives rows out of sight the
    // same RowSize.
    view->setUniformItemSizes(true);
    view->setMovement(QListView::Static);
    view->setResizeMode(QListView::Adjust);
    view->scrollToTop();
    view->show();
}

CUserListPanel::CUserListPanel(QWidget* parent) : QWidget(parent), ui(new Ui::UserInfoOnlinePanel)
{
    ui->setupUi(this);
    m_view = ui->userOnlineList;
    SetUpListView(m_view);
}

CUserListPanel::~CUserListPanel()
{
    delete ui;
}

void CUserListPanel::ReplaceList(const UserInfoWrapperPtrList_t& users)
{
    // The model has no QObject parent: the shared pointer alone owns it. Reassigning m_model
    // deletes the previous model.
    QSharedPointer<UserInfoOnlineModel> next(new UserInfoOnlineModel(users, m_view));
    next->Attach();
    // The view already shows the new model, so the old one's rows go with it.
    m_model = next;
}
}  // namespace UsersNS

UserInfoOnlinePanel::UserInfoOnlinePanel(QWidget* parent) : CUserListPanel(parent) {}

void UserInfoOnlinePanel::ProcessUpdateUserList(UserInfoWrapperPtrList_t users)
{
    NOTIFY_REPOST_TO_GUI(UpdateUserList, users);
    ReplaceList(users);
}

void UserInfoOnlinePanel::ProcessUserJoin(UserInfoWrapperPtr_t pUser)
{
    if (m_model)
        m_model->Insert(pUser);
}

void UserInfoOnlinePanel::ProcessUserLeave(UserInfoWrapperPtr_t pUser)
{
    if (m_model)
        m_model->Remove(pUser);
}

UserRankPanel::UserRankPanel(QWidget* parent) : CUserListPanel(parent)
{
    setObjectName(QStringLiteral("UserRankPanel"));
}

void UserRankPanel::ProcessUserRankList(UserInfoWrapperPtrList_t users)
{
    NOTIFY_REPOST_TO_GUI(UserRankList, users);
    ReplaceList(users);
}
