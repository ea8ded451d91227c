#pragma once
// The three frameless, draggable bases of every window of the program: a main
// window, a dialog and a widget. Each has no system frame, a translucent
// background (square corners without a compositor) and moves with the left
// mouse button held anywhere on it that does not take the press itself.
//
//   class CommonDialog : public DragableFramelessDialog { Q_OBJECT ... };
#include <QDialog>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWidget>

#include "src/GUI/src/base/FramelessSupport.h"

namespace FramelessNS
{
// The mouse handlers the three bases share, each ending in the Qt base's handler.
template <class QtBase>
class CDragHandlers : public QtBase
{
public:
    explicit CDragHandlers(QWidget* parent) : QtBase(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        m_drag.Press(this, event);
        QtBase::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_drag.Move(this, event);
        QtBase::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_drag.Release();
        QtBase::mouseReleaseEvent(event);
    }

private:
    CWindowDrag m_drag;
};
}  // namespace FramelessNS

// Keeps QMainWindow's key handling.
class DragableFramelessMainWindow : public FramelessNS::CDragHandlers<QMainWindow>
{
    Q_OBJECT
public:
    explicit DragableFramelessMainWindow(QWidget* parent = nullptr);
};

// Escape rejects the dialog; Return and Enter are swallowed so the dialog has no
// default-button behaviour of its own.
class DragableFramelessDialog : public FramelessNS::CDragHandlers<QDialog>
{
    Q_OBJECT
public:
    explicit DragableFramelessDialog(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Escape, Return and Enter are swallowed.
class DragableFramelessWidget : public FramelessNS::CDragHandlers<QWidget>
{
    Q_OBJECT
public:
    explicit DragableFramelessWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
