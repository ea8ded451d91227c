/*
 * Wraps an xcb connection with its screen number and whether this object must close it. OfQt
 * borrows Qt's connection and never closes it; Open makes a connection of its own, which the
 * destructor closes.
 */
#include "src/GUI/src/base/X11Link.h"

#include <QX11Info>

namespace FramelessNS
{
CX11Link CX11Link::OfQt()
{
    if (!QX11Info::isPlatformX11())
        return CX11Link(nullptr, 0, false);
    return CX11Link(QX11Info::connection(), QX11Info::appScreen(), false);
}

CX11Link CX11Link::Open(const char* display)
{
    int screen = 0;
    xcb_connection_t* conn = xcb_connect(display, &screen);
    // xcb hands back an object even when it failed; it must still be freed.
    if (conn != nullptr && xcb_connection_has_error(conn))
    {
        xcb_disconnect(conn);
        conn = nullptr;
    }
    return CX11Link(conn, screen, true);
}

CX11Link::CX11Link(CX11Link&& other) noexcept
    : m_conn(other.m_conn), m_screen(other.m_screen), m_owned(other.m_owned)
{
    // Nulling the source's pointer keeps its destructor from disconnecting the connection this
    // object now holds.
    other.m_conn = nullptr;
}

CX11Link::~CX11Link()
{
    if (m_owned && m_conn != nullptr)
        xcb_disconnect(m_conn);
}
}  // namespace FramelessNS
