#pragma once
// Rows of a list view drawn as pictures of one row form. The form is a single
// widget: the first time a row is painted the form is bound to the row and
// drawn into a picture, which later paints of the row only copy. A list that
// gains a row at the bottom and loses one at the top therefore draws one new
// picture, where widgets over the rows would each repaint their labels and
// backgrounds, and be moved, on every change.
//
// The form is a child of the view's viewport, so the same style sheets reach
// it as reached widgets over the rows; it sits shown just left of the
// viewport, where nothing of it can be seen and the viewport never paints it.
// Pictures are kept for the rows painted last and dropped with their rows.
//
// Pictures are keyed by the item each index carries (as a QListWidget's
// indexes do); the view keeps the model it has when this is made.
//
// A bind returns whether the form shows the row whole. A row drawn while
// something was still missing (a picture on its way) is drawn again after
// FormChanged(), which the owner calls when such a thing arrives.
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

class QAbstractItemView;
class QListView;

class RenderedRows : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Shows the row of `index` in `form`; true when nothing is left to arrive.
    using BindRow = std::function<bool(QWidget* form, const QModelIndex& index)>;

    // Becomes the view's item delegate; `form` becomes the viewport's child.
    RenderedRows(QListView* view, QWidget* form, BindRow bind);
    ~RenderedRows() override;

    // The form bound to that row, as the row is drawn (null: no such row).
    QWidget* BoundForm(const QModelIndex& index);
    // Something a bind found missing has arrived: rows drawn without it are
    // drawn again when next painted.
    void FormChanged();

    // Pictures drawn so far, and kept now.
    long long RowsDrawn() const { return m_drawn; }
    int PicturesKept() const { return m_pictures.size(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    struct Picture
    {
        QPixmap pixmap;
        bool whole = false;
        bool stale = false;   // drawn without something that has arrived since
        quint64 lastUse = 0;  // for dropping the least recently painted
    };

    QRect __FormRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    const Picture& __Draw(const QModelIndex& index, const QRect& rect) const;
    // True when the form shows the row whole.
    bool __Bind(const QModelIndex& index, const QSize& size) const;
    void __Forget(const QModelIndex& parent, int first, int last);
    void __KeepAtMost(int count) const;
    static const void* __Key(const QModelIndex& index) { return index.internalPointer(); }

    QPointer<QListView> m_view;
    QPointer<QWidget> m_form;
    BindRow m_bind;
    // Keyed by the row's item, which stays the same while rows move.
    mutable QHash<const void*, Picture> m_pictures;
    mutable quint64 m_uses = 0;
    mutable long long m_drawn = 0;
};
