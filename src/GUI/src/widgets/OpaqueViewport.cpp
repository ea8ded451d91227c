#include "src/GUI/src/widgets/OpaqueViewport.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace
{
// Fills what is about to be painted before the view paints its content: the
// filter is installed after the view's own, so it sees the event first.
class CBackgroundFill : public QObject
{
public:
    CBackgroundFill(QWidget* viewport, const QColor& background) : QObject(viewport), m_background(background)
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
        return QObject::eventFilter(watched, event);
    }

private:
    const QColor m_background;
};
}  // namespace

void PaintViewportOpaquely(QAbstractScrollArea* view, const QColor& background)
{
    QWidget* viewport = view->viewport();
    viewport->installEventFilter(new CBackgroundFill(viewport, background));
    viewport->setAttribute(Qt::WA_OpaquePaintEvent, true);
}
