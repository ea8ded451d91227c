#include "src/GUI/src/users/UserInfoOnlineModel.h"

#include <algorithm>

#include "src/GUI/src/users/UserInfoOnlineWidget.h"
#include "src/logic/data/UserInfoWrapper.h"

UserInfoOnlineModel::UserInfoOnlineModel(const UserInfoWrapperPtrList_t& users, QListView* view, QObject* parent)
    : QAbstractListModel(parent), m_users(users), m_view(view)
{
    // A null entry has nothing to show.
    m_users.erase(std::remove(m_users.begin(), m_users.end(), nullptr), m_users.end());
    Sort(m_users);
}

bool UserInfoOnlineModel::Before(const UserInfoWrapperPtr_t& a, const UserInfoWrapperPtr_t& b)
{
    const int levelA = a->GetSpendLevel();
    const int levelB = b->GetSpendLevel();
    if (levelA != levelB)
        return levelA > levelB;
    return a->GetDisplayName() > b->GetDisplayName();
}

void UserInfoOnlineModel::Sort(UserInfoWrapperPtrList_t& users)
{
    std::stable_sort(users.begin(), users.end(), &UserInfoOnlineModel::Before);
}

void UserInfoOnlineModel::Attach()
{
    if (!m_view)
        return;
    m_view->setModel(this);
    for (int row = 0; row < static_cast<int>(m_users.size()); ++row)
        __PlaceRowWidget(row);
}

int UserInfoOnlineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_users.size());
}

QVariant UserInfoOnlineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_users.size()) || role != Qt::SizeHintRole)
        return QVariant();
    if (m_view)
    {
        if (QWidget* row = m_view->indexWidget(index))
            return row->sizeHint();
    }
    return UserInfoOnlineWidget::FormSize();
}

void UserInfoOnlineModel::Insert(const UserInfoWrapperPtr_t& user)
{
    if (!user)
        return;
    // After every equal entry, as a stable sort of the appended list places it.
    const auto at = std::upper_bound(m_users.begin(), m_users.end(), user, &UserInfoOnlineModel::Before);
    const int row = static_cast<int>(at - m_users.begin());
    beginInsertRows(QModelIndex(), row, row);
    m_users.insert(at, user);
    endInsertRows();
    __PlaceRowWidget(row);
}

bool UserInfoOnlineModel::Remove(const UserInfoWrapperPtr_t& user)
{
    const auto at = std::find(m_users.begin(), m_users.end(), user);
    if (!user || at == m_users.end())
        return false;
    const int row = static_cast<int>(at - m_users.begin());
    // The view drops the row's widget with the row.
    beginRemoveRows(QModelIndex(), row, row);
    m_users.erase(at);
    endRemoveRows();
    return true;
}

void UserInfoOnlineModel::__PlaceRowWidget(int row)
{
    if (!m_view || m_view->model() != this)
        return;
    const QModelIndex at = index(row, 0);
    if (m_view->indexWidget(at) == nullptr)
        m_view->setIndexWidget(at, new UserInfoOnlineWidget(m_users[static_cast<size_t>(row)], nullptr));
}
