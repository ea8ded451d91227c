#pragma once
// A connection to an X server for the few questions the window code asks it
// directly. The program asks over Qt's own connection, so it reaches the server
// its windows are on (also when started with -display); a caller without Qt's
// windows, such as a test starting its own server, opens one to a named display.
#include <xcb/xcb.h>

namespace FramelessNS
{
class CX11Link
{
public:
    // Qt's connection and screen; none when Qt does not run on X11.
    static CX11Link OfQt();
    // Opened to `display` (null: $DISPLAY) and closed with this object; none
    // when the server cannot be reached.
    static CX11Link Open(const char* display);

    ~CX11Link();
    CX11Link(CX11Link&& other) noexcept;
    CX11Link(const CX11Link&) = delete;
    CX11Link& operator=(const CX11Link&) = delete;
    CX11Link& operator=(CX11Link&&) = delete;

    // Null when there is no connection.
    xcb_connection_t* Connection() const { return m_conn; }
    int Screen() const { return m_screen; }

private:
    CX11Link(xcb_connection_t* conn, int screen, bool owned) : m_conn(conn), m_screen(screen), m_owned(owned)
    {
    }

    xcb_connection_t* m_conn;
    int m_screen;
    bool m_owned;  // opened here, so closed here
};
}  // namespace FramelessNS
