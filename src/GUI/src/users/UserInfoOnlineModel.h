#pragma once
// The rows of the online-user and top-spender lists: shared user wrappers in
// display order (higher spend level first, then display names in descending
// byte order; stable), each row in sight shown by a row widget over the list
// view.
//
// A channel may hold thousands of users: row widgets exist only for the rows
// in sight, about a dozen, kept by the view and handed from row to row as the
// list scrolls or changes (VisibleRowWidgets). They are bound when rows come
// into sight (Attach, changes, scrolling), never from data(), so a query
// changes nothing and a layout pass starts no download.
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>

#include "src/logic/data/DataWrapperFwd.h"

class UserInfoOnlineWidget;
class VisibleRowWidgets;

class UserInfoOnlineModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Copies the list and sorts it.
    UserInfoOnlineModel(const UserInfoWrapperPtrList_t& users, QListView* view, QObject* parent = nullptr);

    // Sets this model on the view and shows its rows in sight.
    void Attach();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Size hint: the row widget's while the row is in sight, else the size of
    // a row of the form (every row has the same height).
    QVariant data(const QModelIndex& index, int role) const override;

    // Adds the user at its sorted place and announces the row.
    void Insert(const UserInfoWrapperPtr_t& user);
    // Removes that very user (the same object); false when it is not listed.
    bool Remove(const UserInfoWrapperPtr_t& user);

    const UserInfoWrapperPtrList_t& Users() const { return m_users; }
    // The widget showing that row; null while the row is out of sight or the
    // model is not on its view.
    UserInfoOnlineWidget* RowWidget(int row) const;

    // The display order: a before b.
    static bool Before(const UserInfoWrapperPtr_t& a, const UserInfoWrapperPtr_t& b);
    static void Sort(UserInfoWrapperPtrList_t& users);

    // The row widgets of that view (made on first use; they live with the view).
    static VisibleRowWidgets* RowWidgets(QListView* view);

private:
    UserInfoWrapperPtrList_t m_users;
    QPointer<QListView> m_view;
};
