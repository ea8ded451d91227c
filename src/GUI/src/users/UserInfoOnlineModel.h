#pragma once
// The rows of the online-user and top-spender lists: shared user wrappers in
// display order (higher spend level first, then display names in descending
// byte order; stable), each shown by a row widget placed in the list view.
//
// Row widgets are made when rows come in (Attach, Insert), never from data(),
// so a query changes nothing and a layout pass starts no download.
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>

#include "src/logic/data/DataWrapperFwd.h"

class UserInfoOnlineModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Copies the list and sorts it.
    UserInfoOnlineModel(const UserInfoWrapperPtrList_t& users, QListView* view, QObject* parent = nullptr);

    // Sets this model on the view and places a row widget for every row.
    void Attach();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Size hint: the row widget's, the row form's size until it is placed.
    QVariant data(const QModelIndex& index, int role) const override;

    // Adds the user at its sorted place and announces the row.
    void Insert(const UserInfoWrapperPtr_t& user);
    // Removes that very user (the same object); false when it is not listed.
    bool Remove(const UserInfoWrapperPtr_t& user);

    const UserInfoWrapperPtrList_t& Users() const { return m_users; }

    // The display order: a before b.
    static bool Before(const UserInfoWrapperPtr_t& a, const UserInfoWrapperPtr_t& b);
    static void Sort(UserInfoWrapperPtrList_t& users);

private:
    void __PlaceRowWidget(int row);

    UserInfoWrapperPtrList_t m_users;
    QPointer<QListView> m_view;
};
