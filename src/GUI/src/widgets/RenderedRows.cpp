#include "src/GUI/src/widgets/RenderedRows.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLayout>
#include <QListView>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace
{
// Pictures kept beyond two screenfuls of rows: a few rows scrolled away and
// back are not drawn again.
const int kSpareRows = 8;
}  // namespace

RenderedRows::RenderedRows(QListView* view, QWidget* form, BindRow bind)
    : QStyledItemDelegate(view), m_view(view), m_form(form), m_bind(std::move(bind))
{
    form->setParent(view->viewport());
    form->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    form->setFocusPolicy(Qt::NoFocus);
    form->show();
    // Out of sight from the start, as every drawing of a row leaves it: at the
    // place it was designed for it would sit over the empty list, showing its
    // designer texts, until the first row is drawn. Laid out first (the view
    // may not be shown yet), so that its width no longer grows into sight.
    form->ensurePolished();
    if (QLayout* layout = form->layout())
        layout->activate();
    form->move(-form->width() - 1, 0);
    view->setItemDelegate(this);
    // A row that goes takes its picture along: its item may be reused for a
    // new row at once.
    QAbstractItemModel* model = view->model();
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &RenderedRows::__Forget);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_pictures.clear(); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last)
            {
                for (int row = first.row(); row <= last.row(); ++row)
                    m_pictures.remove(__Key(first.sibling(row, first.column())));
            });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { m_pictures.clear(); });
}

RenderedRows::~RenderedRows() = default;

void RenderedRows::__Forget(const QModelIndex& parent, int first, int last)
{
    const QAbstractItemModel* model = m_view ? m_view->model() : nullptr;
    if (model == nullptr)
        return;
    for (int row = first; row <= last && !m_pictures.isEmpty(); ++row)
        m_pictures.remove(__Key(model->index(row, m_view->modelColumn(), parent)));
}

bool RenderedRows::__Bind(const QModelIndex& index, const QSize& size) const
{
    QWidget* form = m_form;
    // Just left of the viewport: shown (so it lays out and draws as a shown
    // row would) but never in sight, whatever the view scrolls.
    form->setGeometry(-size.width() - 1, 0, size.width(), size.height());
    const bool whole = m_bind(form, index);
    // A shown widget lays itself out again on the next pass of the event loop;
    // the picture is drawn now, so its layouts follow the new texts first,
    // the innermost first.
    const QList<QWidget*> inner = form->findChildren<QWidget*>();
    for (auto it = inner.crbegin(); it != inner.crend(); ++it)
        if (QLayout* layout = (*it)->layout())
            layout->activate();
    if (QLayout* layout = form->layout())
        layout->activate();
    return whole;
}

QRect RenderedRows::__FormRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Where the view would place a widget over the row, as it places an editor.
    QStyleOptionViewItem place = option;
    initStyleOption(&place, index);
    place.showDecorationSelected = true;
    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    return style->subElementRect(QStyle::SE_ItemViewItemText, &place, widget);
}

QWidget* RenderedRows::BoundForm(const QModelIndex& index)
{
    if (!m_form || !m_view || !index.isValid() || index.model() != m_view->model())
        return nullptr;
    QStyleOptionViewItem option;
    option.initFrom(m_view);
    option.font = m_view->font();
    option.widget = m_view;
    option.rect = m_view->visualRect(index);
    __Bind(index, __FormRect(option, index).size().expandedTo(QSize(1, 1)));
    return m_form;
}

void RenderedRows::FormChanged()
{
    bool any = false;
    for (Picture& picture : m_pictures)
        if (!picture.whole)
        {
            picture.stale = true;
            any = true;
        }
    if (any && m_view)
        m_view->viewport()->update();
}

const RenderedRows::Picture& RenderedRows::__Draw(const QModelIndex& index, const QRect& rect) const
{
    Picture& picture = m_pictures[__Key(index)];
    const qreal ratio = m_view->viewport()->devicePixelRatioF();
    const QSize pixels = rect.size() * ratio;
    if (picture.pixmap.isNull() || picture.stale || picture.pixmap.size() != pixels)
    {
        const bool whole = __Bind(index, rect.size());
        QPixmap pixmap(pixels);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        m_form->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        picture.pixmap = pixmap;
        picture.whole = whole;
        picture.stale = false;
        ++m_drawn;
    }
    picture.lastUse = ++m_uses;
    return picture;
}

void RenderedRows::__KeepAtMost(int count) const
{
    if (m_pictures.size() <= count)
        return;
    std::vector<quint64> uses;
    uses.reserve(static_cast<size_t>(m_pictures.size()));
    for (const Picture& picture : m_pictures) uses.push_back(picture.lastUse);
    const size_t drop = uses.size() - static_cast<size_t>(count);
    std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(drop - 1), uses.end());
    const quint64 newestDropped = uses[drop - 1];
    for (auto it = m_pictures.begin(); it != m_pictures.end();)
        it = it->lastUse <= newestDropped ? m_pictures.erase(it) : std::next(it);
}

void RenderedRows::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    // The row's own background (the view's style sheet) first, as under a
    // widget over the row; no text or decoration of the item itself.
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();
    plain.icon = QIcon();
    plain.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);
    if (!m_form || !m_view)
        return;
    const QRect rect = __FormRect(option, index);
    if (rect.isEmpty())
        return;
    painter->drawPixmap(rect.topLeft(), __Draw(index, rect).pixmap);
    const int rowHeight = std::max(1, option.rect.height());
    __KeepAtMost(2 * (m_view->viewport()->height() / rowHeight + 1) + kSpareRows);
}
