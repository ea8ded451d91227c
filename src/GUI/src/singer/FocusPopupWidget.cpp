/*
 * Sets up a frameless popup that filters its own events: focus-in becomes focusChanged(true), and
 * both focus-out and hide become focusChanged(false). Every event still goes on to the base
 * filter.
 */
#include "src/GUI/src/singer/FocusPopupWidget.h"

#include <QEvent>

#include "src/GUI/src/base/FramelessSupport.h"

FocusPopupWidget::FocusPopupWidget(QWidget* parent) : QWidget(parent)
{
    FramelessNS::SetUpFrameless(this, true);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setFocusPolicy(Qt::StrongFocus);
    installEventFilter(this);
}

bool FocusPopupWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this)
    {
        switch (event->type())
        {
        case QEvent::FocusIn:
            emit focusChanged(true);
            break;
        case QEvent::FocusOut:
        case QEvent::Hide:
            emit focusChanged(false);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
