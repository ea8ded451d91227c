#pragma once
// Where the window system shows a top-level window. Qt's record of a window's
// place can lag behind the window manager: just after a frameless window was
// mapped or moved under an X window manager it may read 0,0 for a while.
#include <QRect>

class QWidget;

namespace FramelessNS
{
// The window's area (no system frame) in global coordinates, as the X server
// has it; Qt's record off X11, for a hidden or scaled window, or when the
// server cannot be asked.
QRect ShownGeometry(QWidget* window);
}  // namespace FramelessNS
