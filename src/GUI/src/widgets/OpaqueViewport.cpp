#include "src/GUI/src/widgets/OpaqueViewport.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace
{
// Fills what is about to be painted before the widget paints its content: the
// filter is installed after the widget's own, so it sees the event first.
class CBackgroundFill : public QObject
{
public:
    CBackgroundFill(QWidget* widget, const QColor& background) : QObject(widget), m_background(background)
    {
        setObjectName(kOpaqueViewportFill);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched == parent())
        {
            QPainter painter(static_cast<QWidget*>(watched));
            const QRegion& region = static_cast<QPaintEvent*>(event)->region();
            for (const QRect& rect : region) painter.fillRect(rect, m_background);
        }
        // A style sheet set on a widget around this one polishes it again, which
        // may take the attribute off (a scroll bar's does); the change is told
        // after the polish.
        if (event->type() == QEvent::StyleChange && watched == parent())
            static_cast<QWidget*>(watched)->setAttribute(Qt::WA_OpaquePaintEvent, true);
        return QObject::eventFilter(watched, event);
    }

private:
    const QColor m_background;
};
}  // namespace

void PaintOpaquely(QWidget* widget, const QColor& background)
{
    widget->installEventFilter(new CBackgroundFill(widget, background));
    widget->setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void PaintViewportOpaquely(QAbstractScrollArea* view, const QColor& background)
{
    PaintOpaquely(view->viewport(), background);
}
