#pragma once

class QWindow;

namespace halyard::platform {

// Desktop facilities for floating panels. Every call is safe on any Qt
// platform: off X11 (offscreen, Wayland) they are answered or ignored sensibly.

// True when a compositing manager runs, so translucent pixels blend instead
// of turning black. Non-X11 platforms always composite.
bool compositingActive();

// Asks the window manager to show the window on every desktop. Works before
// and after the window is mapped.
void setOnAllDesktops(QWindow* window);

// Moves the window to (x, y, w, h) in root coordinates directly, for window
// managers that ignore the position requested before mapping.
void forceGeometry(QWindow* window, int x, int y, int w, int h);

// The desktop window that has the keyboard now, 0 when unknown (not X11).
unsigned long activeWindow();
// Gives the keyboard back to `window` (from activeWindow()), through the
// window manager when one runs.
void activateWindow(unsigned long window);

} // namespace halyard::platform
