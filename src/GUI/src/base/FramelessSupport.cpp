/*
 * Implements the window set-up and the drag. IsCompositing asks the X server once whether a
 * compositing manager holds its selection, and SetUpFrameless uses the answer to choose between a
 * translucent background and an opaque palette fill. CWindowDrag keeps a dragging flag and the
 * last global pointer position between Press, Move and Release, so the mouse handlers must call
 * them in that order.
 */
#include "src/GUI/src/base/FramelessSupport.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <string>

#include "src/GUI/src/base/X11Link.h"

namespace FramelessNS
{
bool X11SelectionOwned(const CX11Link& link, const char* prefix)
{
    xcb_connection_t* conn = link.Connection();
    if (conn == nullptr)
        return false;
    // For screen 0 with prefix "_NET_WM_CM_S" the selection asked for is "_NET_WM_CM_S0".
    const std::string name = prefix + std::to_string(link.Screen());
    bool running = false;
    // Each xcb reply is heap-allocated and freed with std::free; a null reply at either step
    // leaves the answer false.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom != nullptr)
    {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom->atom), nullptr);
        if (owner != nullptr)
        {
            running = owner->owner != XCB_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    return running;
}

bool X11SelectionOwned(const char* display, const char* prefix)
{
    return X11SelectionOwned(CX11Link::Open(display), prefix);
}

bool IsCompositing()
{
    // The static is set on the first call, so a compositor started or stopped later is not
    // noticed.
    static const bool compositing = QGuiApplication::platformName() != QLatin1String("xcb") ||
                                     // the selection a compositing manager holds while it runs
                                     X11SelectionOwned(CX11Link::OfQt(), "_NET_WM_CM_S");
    return compositing;
}

void SetUpFrameless(QWidget* window, bool ownTopLevel)
{
    // With ownTopLevel false, Qt::Window is left off, so a widget with a parent stays embedded in
    // it.
    window->setWindowFlags(ownTopLevel ? (Qt::Window | Qt::FramelessWindowHint) : Qt::FramelessWindowHint);
    if (IsCompositing())
    {
        window->setAttribute(Qt::WA_NoSystemBackground, true);
        window->setAttribute(Qt::WA_TranslucentBackground, true);
        return;
    }
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(45, 43, 43));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

void CWindowDrag::Press(QWidget* window, QMouseEvent* event)
{
    if (event->buttons() != Qt::LeftButton || event->modifiers() == Qt::ControlModifier)
        return;
    QWindow* handle = window->window()->windowHandle();
    // The window manager takes over the whole drag when it can (it also keeps
    // the window on screen); no move events follow then.
    if (handle != nullptr && handle->startSystemMove())
        return;
    m_dragging = true;
    // Only reached when the system move was refused; Move then relies on this start point.
    m_lastGlobal = event->globalPos();
}

void CWindowDrag::Move(QWidget* window, QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPoint delta = event->globalPos() - m_lastGlobal;
    // The window shifts by the travel since the last event: a pointer going from (100,100) to
    // (103,98) moves it by +3 and -2.
    window->move(window->x() + delta.x(), window->y() + delta.y());
    m_lastGlobal = event->globalPos();
}

void CWindowDrag::Release() { m_dragging = false; }
}  // namespace FramelessNS
