#pragma once
// Row widgets for the rows of an item view that are in sight, and only for
// those. A list of thousands of rows keeps about a screenful of widgets: a row
// that scrolls out of sight (or goes) hands its widget to the next row that
// comes in, which binds it to its own data; a row that stays in sight keeps
// its widget while rows come and go around it. Each widget sits where the view
// would place an index widget of its row.
//
// The widgets are children of the view's viewport and live as long as the view
// (this object is the view's child): a row that goes while its widget is busy
// (a menu or a dialog opened from it) only takes the widget out of use. The
// view's model may be replaced: Place() after setModel() binds the new rows.
//
// A burst of changes (rows added at the end and cut at the top, then a scroll
// to the end) would place every widget once per change, and each placement
// moves and repaints them all: a Batch around the burst places them once, when
// it ends.
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <functional>
#include <vector>

class QAbstractItemModel;
class QAbstractItemView;
class QWidget;

class VisibleRowWidgets : public QObject
{
    Q_OBJECT
public:
    // Makes a widget showing the row of `index`, a child of the viewport given.
    using MakeRow = std::function<QWidget*(QWidget* viewport, const QModelIndex& index)>;
    // Shows the row of `index` in `row`, a widget another row gave up.
    using BindRow = std::function<void(QWidget* row, const QModelIndex& index)>;

    VisibleRowWidgets(QAbstractItemView* view, MakeRow make, BindRow bind);
    ~VisibleRowWidgets() override;

    // The widget over that row; null while the row is out of sight.
    QWidget* RowWidget(const QModelIndex& index) const;
    // Every widget made so far, in use or not.
    int WidgetCount() const { return static_cast<int>(m_rows.size()); }

    // Brings the widgets in line with the view now: called by itself on the
    // model's changes, on scrolling and on resizing. Inside a Batch it only
    // notes that the widgets are out of line.
    void Place();

    // While one lives, placing waits; the last to go places once if anything
    // changed meanwhile. The widgets may be gone by then.
    class Batch
    {
    public:
        explicit Batch(VisibleRowWidgets* rows);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        QPointer<VisibleRowWidgets> m_rows;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row
    {
        QPointer<QWidget> widget;
        QPersistentModelIndex index;  // invalid: not in use
    };

    void __Watch(QAbstractItemModel* model);
    void __Rebind(const QModelIndex& first, const QModelIndex& last);
    std::vector<QModelIndex> __RowsInSight() const;
    void __SetGeometry(QWidget* widget, const QModelIndex& index) const;

    // The view, or null once it is gone or being destroyed: while its children
    // go its model and viewport still signal here, and by then only its QWidget
    // part is left, which no cast to an item view may touch.
    QAbstractItemView* __View() const;

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_viewport;  // compared in the event filter
    MakeRow m_make;
    BindRow m_bind;
    std::vector<Row> m_rows;
    QPointer<QAbstractItemModel> m_model;  // the model whose changes are followed
    std::vector<QMetaObject::Connection> m_modelLinks;
    bool m_placing = false;
    bool m_again = false;
    int m_batches = 0;       // Batch objects alive
    bool m_placeDue = false;  // a Place came while one was
};
