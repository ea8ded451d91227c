/*
 * Holds a channel's users as a flat Qt list model. The constructor drops null entries and sorts
 * its copy with Sort; Insert and Remove then keep that order, announcing each row so the view can
 * follow. Row widgets are not kept here but by a VisibleRowWidgets child of the view, found by
 * object name. It makes and rebinds UserInfoOnlineWidget rows through two callbacks that read the
 * user from each index's model. data answers only the size-hint role.
 */
#include "src/GUI/src/users/UserInfoOnlineModel.h"

#include <algorithm>
#include <string>

#include "src/GUI/src/users/UserInfoOnlineWidget.h"
#include "src/GUI/src/widgets/VisibleRowWidgets.h"
#include "src/logic/data/UserInfoWrapper.h"

namespace
{
// Object name that RowWidgets gives the view's child, so later calls and later models on the same
// view find and reuse that one instance.
const char kRowWidgetsName[] = "userRowWidgets";

// The sort key of a user, read once: the display name is a copy per call.
struct SortKey
{
    int level;
    std::string name;
    size_t at;  // place in the list given, for equal keys
};

VisibleRowWidgets* FindRowWidgets(const QListView* view)
{
    return view->findChild<VisibleRowWidgets*>(QLatin1String(kRowWidgetsName), Qt::FindDirectChildrenOnly);
}
}  // namespace

UserInfoOnlineModel::UserInfoOnlineModel(const UserInfoWrapperPtrList_t& users, QListView* view, QObject* parent)
    : QAbstractListModel(parent), m_users(users), m_view(view)
{
    // A null entry has nothing to show.
    m_users.erase(std::remove(m_users.begin(), m_users.end(), nullptr), m_users.end());
    // Sort and Before dereference every entry, so the nulls must be gone before this call.
    Sort(m_users);
}

// Higher spend level first; at equal levels the larger display name by byte order comes first, so
// at level 5 "bob" precedes "amy". Insert's upper_bound uses this, so it must order exactly as
// Sort's comparator does.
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
    // The order of Before, stable, with each key read once: thousands of users
    // sort in a few milliseconds.
    std::vector<SortKey> keys;
    keys.reserve(users.size());
    // Each user's level and name are read once here, not on every comparison the sort makes.
    for (size_t i = 0; i < users.size(); ++i)
        keys.push_back({users[i]->GetSpendLevel(), users[i]->GetDisplayName(), i});
    std::sort(keys.begin(), keys.end(),
              [](const SortKey& a, const SortKey& b)
              {
                  if (a.level != b.level)
                      return a.level > b.level;
                  const int order = a.name.compare(b.name);
                  if (order != 0)
                      return order > 0;
                  // Equal level and name fall back to the original position, which makes std::sort
                  // stable: two level-3 "amy" entries at positions 2 and 7 stay in that order.
                  return a.at < b.at;
              });
    UserInfoWrapperPtrList_t sorted;
    sorted.reserve(users.size());
    for (const SortKey& key : keys)
        sorted.push_back(std::move(users[key.at]));
    users.swap(sorted);
}

// The callbacks find the model through each index instead of capturing one, so the same row
// widgets serve whichever UserInfoOnlineModel the view shows later.
VisibleRowWidgets* UserInfoOnlineModel::RowWidgets(QListView* view)
{
    auto* rows = FindRowWidgets(view);
    if (rows != nullptr)
        return rows;
    const auto userOf = [](const QModelIndex& index)
    {
        const auto* model = qobject_cast<const UserInfoOnlineModel*>(index.model());
        // An index of another model type or one past the end yields a null user, which SetUser
        // shows as an empty row.
        return model != nullptr && index.row() < static_cast<int>(model->m_users.size())
                   ? model->m_users[static_cast<size_t>(index.row())]
                   : UserInfoWrapperPtr_t();
    };
    // The first callback makes a widget for a row coming into sight; the second rebinds an
    // existing widget to another row as the list scrolls or changes. The view is their parent.
    rows = new VisibleRowWidgets(
        view, [userOf](QWidget* viewport, const QModelIndex& index)
        { return new UserInfoOnlineWidget(userOf(index), viewport); },
        [userOf](QWidget* row, const QModelIndex& index)
        { static_cast<UserInfoOnlineWidget*>(row)->SetUser(userOf(index)); });
    rows->setObjectName(QLatin1String(kRowWidgetsName));
    return rows;
}

void UserInfoOnlineModel::Attach()
{
    // m_view is a QPointer, so it reads null once the view has been destroyed.
    if (!m_view)
        return;
    m_view->setModel(this);
    // Place binds the rows in sight right after the model switch.
    RowWidgets(m_view)->Place();
}

UserInfoOnlineWidget* UserInfoOnlineModel::RowWidget(int row) const
{
    // No widget while the view shows a different model, for example after ReplaceList moved it to
    // a newer one, or for a row out of range.
    if (!m_view || m_view->model() != this || row < 0 || row >= rowCount())
        return nullptr;
    const VisibleRowWidgets* rows = FindRowWidgets(m_view);
    return rows != nullptr ? static_cast<UserInfoOnlineWidget*>(rows->RowWidget(index(row, 0))) : nullptr;
}

int UserInfoOnlineModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_users.size());
}

QVariant UserInfoOnlineModel::data(const QModelIndex& index, int role) const
{
    // Only the size-hint role is answered; everything the row shows comes from its widget.
    if (!index.isValid() || index.row() >= static_cast<int>(m_users.size()) || role != Qt::SizeHintRole)
        return QVariant();
    if (UserInfoOnlineWidget* row = RowWidget(index.row()))
        return row->sizeHint();
    // Rows out of sight use the fixed RowSize, so the view can lay out thousands of rows without a
    // widget for each.
    return UserInfoOnlineWidget::RowSize();
}

void UserInfoOnlineModel::Insert(const UserInfoWrapperPtr_t& user)
{
    if (!user)
        return;
    // After every equal entry, as a stable sort of the appended list places it.
    const auto at = std::upper_bound(m_users.begin(), m_users.end(), user, &UserInfoOnlineModel::Before);
    // Example: levels [9, 5 "bob", 2] and a new level-5 "amy". Before(amy, bob) is false and
    // Before(amy, level 2) is true, so the row is 2.
    const int row = static_cast<int>(at - m_users.begin());
    // The view's row widgets follow the announcement.
    beginInsertRows(QModelIndex(), row, row);
    m_users.insert(at, user);
    endInsertRows();
}

bool UserInfoOnlineModel::Remove(const UserInfoWrapperPtr_t& user)
{
    const auto at = std::find(m_users.begin(), m_users.end(), user);
    // The lookup compares pointers, so a different wrapper for the same user is not found. A null
    // user is never listed, so the null check and the failed lookup both give false.
    if (!user || at == m_users.end())
        return false;
    const int row = static_cast<int>(at - m_users.begin());
    // The row's widget goes to the row that comes into sight in its place.
    beginRemoveRows(QModelIndex(), row, row);
    m_users.erase(at);
    endRemoveRows();
    return true;
}
