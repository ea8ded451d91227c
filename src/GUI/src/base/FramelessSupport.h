#pragma once
// What the three frameless bases share: the window set-up and the drag that
// moves the window with the left mouse button.
#include <QPoint>

class QKeyEvent;
class QMouseEvent;
class QWidget;

namespace FramelessNS
{
// True when translucent top-level windows are composed on screen: always off X11,
// and on X11 while a compositing manager owns the screen's compositor selection.
// Asked once per process.
bool IsCompositing();

class CX11Link;

// True when the link's X server has an owner for the selection <prefix><screen
// number>, e.g. "_NET_WM_CM_S" (a compositing manager runs) or "WM_S" (a window
// manager runs). False when it cannot be asked.
bool X11SelectionOwned(const CX11Link& link, const char* prefix);
// The same asked of the server at `display` (null: $DISPLAY) over a connection of its own.
bool X11SelectionOwned(const char* display, const char* prefix);

// No system frame, and a translucent background so style sheets can round the
// corners. Without a compositor the corners are drawn square instead: the window
// keeps an opaque background of the body colour, so no black or grey wedges show.
// WA_PaintOnScreen is never set: on X11 it turns off double buffering and fights
// the translucency.
void SetUpFrameless(QWidget* window, bool ownTopLevel);

// Moves a window while the left button is held on it. A press with exactly the
// left button and modifiers other than Ctrl alone starts the drag; it is handed
// to the window manager (QWindow::startSystemMove) where the platform offers it,
// else every move shifts the window by the pointer's travel.
class CWindowDrag
{
public:
    void Press(QWidget* window, QMouseEvent* event);
    void Move(QWidget* window, QMouseEvent* event);
    void Release();
    bool IsDragging() const { return m_dragging; }

private:
    QPoint m_lastGlobal;  // global position of the last press or move while dragging
    bool m_dragging = false;
};
}  // namespace FramelessNS
