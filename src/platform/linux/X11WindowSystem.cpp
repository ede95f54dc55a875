// X11 headers stay in this file: their macros clash with Qt names.
#include "platform/WindowSystem.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace halyard::platform {

namespace {

xcb_connection_t* connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    free(reply);
    return a;
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// A mapped window's properties belong to the window manager: ask it with a
// client message to the root window.
void askWindowManager(xcb_connection_t* c, xcb_window_t w, xcb_atom_t type, std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    int i = 0;
    for (uint32_t d : data)
        ev.data.data32[i++] = d;
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

} // namespace

bool compositingActive()
{
    xcb_connection_t* c = connection();
    if (!c)
        return true;
    // The selection is per screen; the panels live on the first one.
    const QByteArray name = "_NET_WM_CM_S0";
    xcb_atom_t sel = atom(c, name.constData());
    if (sel == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

void setOnAllDesktops(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const xcb_window_t w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const uint32_t all = 0xFFFFFFFF;
    if (!window->isVisible()) {
        // Read by the window manager when the window maps.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    } else {
        askWindowManager(c, w, desktop, {all, 1 /* from a normal application */});
    }
    // Sticky as well, for window managers that only read the state list.
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    if (!window->isVisible()) {
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    } else {
        askWindowManager(c, w, state, {1 /* _NET_WM_STATE_ADD */, sticky, 0, 1});
    }
    xcb_flush(c);
}

void forceGeometry(QWindow* window, int x, int y, int w, int h)
{
    xcb_connection_t* c = connection();
    if (!c || !window || w <= 0 || h <= 0)
        return;
    const qreal dpr = window->devicePixelRatio();
    const uint32_t values[] = {
        static_cast<uint32_t>(qRound(x * dpr)), static_cast<uint32_t>(qRound(y * dpr)),
        static_cast<uint32_t>(qRound(w * dpr)), static_cast<uint32_t>(qRound(h * dpr)),
    };
    xcb_configure_window(c, static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}

namespace {

// The root's window property `name` (a window id), or none.
xcb_window_t rootWindowProperty(xcb_connection_t* c, const char* name)
{
    const xcb_atom_t a = atom(c, name);
    if (a == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, rootOf(c), a, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!reply)
        return XCB_WINDOW_NONE;
    xcb_window_t w = XCB_WINDOW_NONE;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        w = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    free(reply);
    return w;
}

} // namespace

unsigned long activeWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    if (const xcb_window_t w = rootWindowProperty(c, "_NET_ACTIVE_WINDOW"); w != XCB_WINDOW_NONE)
        return w;
    // No window manager keeps the property: ask the server.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!reply)
        return 0;
    const xcb_window_t w = reply->focus;
    free(reply);
    return w > XCB_INPUT_FOCUS_POINTER_ROOT ? w : 0;
}

void activateWindow(unsigned long window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto w = static_cast<xcb_window_t>(window);
    if (rootWindowProperty(c, "_NET_SUPPORTING_WM_CHECK") != XCB_WINDOW_NONE) {
        // Source 2: a pager-like request, which window managers honour
        // without focus-stealing checks.
        askWindowManager(c, w, atom(c, "_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0});
    } else {
        xcb_void_cookie_t cookie = xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
        free(xcb_request_check(c, cookie)); // a window gone meanwhile is no error of ours
    }
    xcb_flush(c);
}

} // namespace halyard::platform
