#include "src/GUI/src/base/ShownGeometry.h"

#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include "src/GUI/src/base/X11Link.h"

namespace FramelessNS
{
QRect ShownGeometry(QWidget* window)
{
    const QRect recorded(window->mapToGlobal(QPoint(0, 0)), window->size());
    QWindow* handle = window->windowHandle();
    // Server pixels are Qt's only while Qt scales nothing.
    if (handle == nullptr || !window->isVisible() || window->devicePixelRatioF() != 1.0)
        return recorded;
    // The server Qt shows the window on; no server off X11.
    const CX11Link link = CX11Link::OfQt();
    xcb_connection_t* conn = link.Connection();
    if (conn == nullptr)
        return recorded;
    const auto id = static_cast<xcb_window_t>(handle->winId());
    QRect shown = recorded;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, id), nullptr);
    if (geometry != nullptr)
    {
        // On the root: inside the window manager's frame the window's own x and y say nothing.
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            conn, xcb_translate_coordinates(conn, id, geometry->root, 0, 0), nullptr);
        if (origin != nullptr)
            shown = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        std::free(origin);
        std::free(geometry);
    }
    return shown;
}
}  // namespace FramelessNS
