/*
 * Constructs the three frameless bases and gives the dialog and widget their key handling, while
 * dragging comes from the CDragHandlers template. The main window and dialog pass true to
 * SetUpFrameless so they become top-level windows; the widget passes false and stays a child of
 * its parent.
 */
#include "src/GUI/src/base/DragableFrameless.h"

#include <QKeyEvent>

DragableFramelessMainWindow::DragableFramelessMainWindow(QWidget* parent) : CDragHandlers<QMainWindow>(parent)
{
    FramelessNS::SetUpFrameless(this, true);
}

DragableFramelessDialog::DragableFramelessDialog(QWidget* parent) : CDragHandlers<QDialog>(parent)
{
    FramelessNS::SetUpFrameless(this, true);
}

void DragableFramelessDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Escape:
        // done(0) closes with result 0 directly, so any reject() override is not called.
        done(0);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

DragableFramelessWidget::DragableFramelessWidget(QWidget* parent) : CDragHandlers<QWidget>(parent)
{
    FramelessNS::SetUpFrameless(this, false);
}

void DragableFramelessWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
