#include "src/GUI/src/widgets/VisibleRowWidgets.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QEvent>
#include <QHash>
#include <QListView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <algorithm>

VisibleRowWidgets::VisibleRowWidgets(QAbstractItemView* view, MakeRow make, BindRow bind)
    : QObject(view), m_view(view), m_viewport(view->viewport()), m_make(std::move(make)), m_bind(std::move(bind))
{
    for (QScrollBar* bar : {view->verticalScrollBar(), view->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, &VisibleRowWidgets::Place);
    view->viewport()->installEventFilter(this);
    __Watch(view->model());
}

QAbstractItemView* VisibleRowWidgets::__View() const
{
    // Asks the object's run-time type, which a destroyed part no longer has.
    return qobject_cast<QAbstractItemView*>(m_view.data());
}

VisibleRowWidgets::~VisibleRowWidgets()
{
    // With the view the viewport has already taken them; alone, they go here.
    for (Row& row : m_rows)
        delete row.widget.data();
}

QWidget* VisibleRowWidgets::RowWidget(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    for (const Row& row : m_rows)
        if (row.widget && row.index.isValid() && row.index == index)
            return row.widget;
    return nullptr;
}

bool VisibleRowWidgets::eventFilter(QObject* watched, QEvent* event)
{
    // The view lays its rows out again after it has seen a new size (or a
    // first show): the widgets follow once it has.
    // The view is asked last: while it is being destroyed its viewport still sends
    // events here, and the view is then no longer an item view.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && watched == m_viewport.data() && __View())
        QMetaObject::invokeMethod(this, &VisibleRowWidgets::Place, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void VisibleRowWidgets::__Watch(QAbstractItemModel* model)
{
    if (model == m_model && (model == nullptr || !m_modelLinks.empty()))
        return;
    for (const QMetaObject::Connection& link : m_modelLinks)
        disconnect(link);
    m_modelLinks.clear();
    m_model = model;
    if (model == nullptr)
        return;
    // After the view's own handlers: it has taken in the change when these run.
    m_modelLinks.push_back(connect(model, &QAbstractItemModel::rowsInserted, this, &VisibleRowWidgets::Place));
    m_modelLinks.push_back(connect(model, &QAbstractItemModel::rowsRemoved, this, &VisibleRowWidgets::Place));
    m_modelLinks.push_back(connect(model, &QAbstractItemModel::rowsMoved, this, &VisibleRowWidgets::Place));
    m_modelLinks.push_back(connect(model, &QAbstractItemModel::modelReset, this, &VisibleRowWidgets::Place));
    m_modelLinks.push_back(connect(model, &QAbstractItemModel::layoutChanged, this, &VisibleRowWidgets::Place));
    m_modelLinks.push_back(connect(model, &QAbstractItemModel::dataChanged, this,
                                   [this](const QModelIndex& first, const QModelIndex& last)
                                   {
                                       __Rebind(first, last);
                                       Place();
                                   }));
}

void VisibleRowWidgets::__Rebind(const QModelIndex& first, const QModelIndex& last)
{
    for (Row& row : m_rows)
    {
        if (!row.widget || !row.index.isValid() || row.index.model() != first.model() ||
            row.index.parent() != first.parent())
            continue;
        if (row.index.row() >= first.row() && row.index.row() <= last.row())
            m_bind(row.widget, row.index);
    }
}

std::vector<QModelIndex> VisibleRowWidgets::__RowsInSight() const
{
    std::vector<QModelIndex> rows;
    QAbstractItemView* view = __View();
    QAbstractItemModel* model = view->model();
    if (model == nullptr)
        return rows;
    const QModelIndex root = view->rootIndex();
    const int count = model->rowCount(root);
    const auto* list = qobject_cast<const QListView*>(view);
    const int column = list != nullptr ? list->modelColumn() : 0;
    if (count == 0 || column >= model->columnCount(root))
        return rows;
    // A row's rectangle runs the view's pending layout, which sizes the
    // viewport too: read the viewport after it.
    view->visualRect(model->index(0, column, root));
    const QRect area = view->viewport()->rect();
    if (area.isEmpty())
        return rows;
    // The row under the top left corner; the first row when there is none there
    // (rows shorter than the view, or a gap between rows).
    const QModelIndex top = view->indexAt(area.topLeft());
    int first = top.isValid() && top.parent() == root ? top.row() : 0;
    while (first > 0 && view->visualRect(model->index(first - 1, column, root)).intersects(area))
        --first;
    for (int r = first; r < count; ++r)
    {
        const QModelIndex index = model->index(r, column, root);
        const QRect rect = view->visualRect(index);
        if (!rect.isValid())
            continue;  // a hidden row
        if (rect.top() > area.bottom())
            break;
        if (rect.intersects(area))
            rows.push_back(index);
    }
    return rows;
}

void VisibleRowWidgets::__SetGeometry(QWidget* widget, const QModelIndex& index) const
{
    // As the view places an index widget: its delegate fits it over the row.
    QAbstractItemView* view = __View();
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.rect = view->visualRect(index);
    if (QAbstractItemDelegate* delegate = view->itemDelegate(index))
        delegate->updateEditorGeometry(widget, option, index);
    else
        widget->setGeometry(option.rect);
}

VisibleRowWidgets::Batch::Batch(VisibleRowWidgets* rows) : m_rows(rows)
{
    if (m_rows)
        ++m_rows->m_batches;
}

VisibleRowWidgets::Batch::~Batch()
{
    if (!m_rows || --m_rows->m_batches > 0 || !m_rows->m_placeDue)
        return;
    m_rows->m_placeDue = false;
    m_rows->Place();
}

void VisibleRowWidgets::Place()
{
    if (!__View())
        return;
    if (m_batches > 0)
    {
        m_placeDue = true;
        return;
    }
    if (m_placing)
    {
        // A bind or the view's layout changed something on the way: once more.
        m_again = true;
        return;
    }
    m_placing = true;
    do
    {
        m_again = false;
        QAbstractItemModel* model = __View()->model();
        __Watch(model);
        const std::vector<QModelIndex> shown = __RowsInSight();
        QHash<int, int> shownAt;
        for (size_t i = 0; i < shown.size(); ++i)
            shownAt.insert(shown[i].row(), static_cast<int>(i));

        // Rows still in sight keep their widgets; the others give theirs up.
        std::vector<int> holder(shown.size(), -1);
        std::vector<bool> used(m_rows.size(), false);
        for (size_t k = 0; k < m_rows.size(); ++k)
        {
            Row& row = m_rows[k];
            if (row.widget && row.index.isValid() && row.index.model() == model)
            {
                const auto at = shownAt.constFind(row.index.row());
                if (at != shownAt.constEnd() && holder[static_cast<size_t>(*at)] < 0 &&
                    row.index == shown[static_cast<size_t>(*at)])
                {
                    holder[static_cast<size_t>(*at)] = static_cast<int>(k);
                    used[k] = true;
                    continue;
                }
            }
            row.index = QPersistentModelIndex();
        }
        // Rows that came into sight take free widgets, new ones when none is free.
        size_t next = 0;
        for (size_t i = 0; i < shown.size(); ++i)
        {
            if (holder[i] >= 0)
                continue;
            while (next < m_rows.size() && (used[next] || !m_rows[next].widget))
                ++next;
            used.resize(std::max(used.size(), next + 1), false);
            used[next] = true;
            holder[i] = static_cast<int>(next);
            if (next == m_rows.size())
                m_rows.push_back({QPointer<QWidget>(m_make(__View()->viewport(), shown[i])), shown[i]});
            else
            {
                m_rows[next].index = shown[i];
                m_bind(m_rows[next].widget, shown[i]);
            }
        }
        for (size_t k = 0; k < m_rows.size(); ++k)
            if (!used[k] && m_rows[k].widget && !m_rows[k].widget->isHidden())
                m_rows[k].widget->hide();
        for (size_t i = 0; i < shown.size(); ++i)
        {
            QWidget* widget = m_rows[static_cast<size_t>(holder[i])].widget;
            if (widget == nullptr)
                continue;
            __SetGeometry(widget, shown[i]);
            if (widget->isHidden())
                widget->show();
        }
    } while (m_again);
    m_placing = false;
}
