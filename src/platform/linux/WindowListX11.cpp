// X11 headers stay in this file: their macros clash with Qt names.
#include "platform/WindowList.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace halyard::platform {

namespace {

// Returns the connection only when Qt runs on the xcb platform; null makes makeWindowList fall
// back to an empty list.
xcb_connection_t* xcbConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    // Blocks for the server's answer. The atom is created if it does not exist yet, and
    // XCB_ATOM_NONE comes back when the request fails.
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

// Owns one xcb reply and frees it at scope end, since xcb replies are malloc'd. Copying is
// forbidden so a reply is never freed twice. A null reply is fine, because free of null does
// nothing.
template <typename T> struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

template <typename T> std::vector<T> propertyValues(xcb_get_property_reply_t* r)
{
    // Only 32-bit items are read; a missing reply or any other format yields an empty list.
    if (!r || r->format != 32)
        return {};
    const auto* data = static_cast<const T*>(xcb_get_property_value(r));
    // The value length is in bytes, so dividing by 4 gives the item count: three windows take 12
    // bytes and give 3 ids.
    return std::vector<T>(data, data + xcb_get_property_value_length(r) / 4);
}

// The client windows of the window manager's stacking list, front to back.
class X11WindowList final : public WindowList, public QAbstractNativeEventFilter {
public:
    explicit X11WindowList(xcb_connection_t* c) : m_c(c)
    {
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        // Uses the first screen's root; with no screens the root stays none and windows returns
        // nothing.
        m_root = it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
        m_stacking = internAtom(c, "_NET_CLIENT_LIST_STACKING");
        m_clients = internAtom(c, "_NET_CLIENT_LIST");
        m_type = internAtom(c, "_NET_WM_WINDOW_TYPE");
        m_desktop = internAtom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
        m_state = internAtom(c, "_NET_WM_STATE");
        m_hidden = internAtom(c, "_NET_WM_STATE_HIDDEN");
        // Hear about windows coming and going: add property changes on the
        // root to whatever this connection already selects there.
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr));
        if (attrs) {
            // Adding PROPERTY_CHANGE to the mask already selected keeps this connection's other
            // events on the root; replacing the mask would drop them.
            const uint32_t mask = attrs->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
            // Flushed so the server applies the new mask now rather than with the next request.
            xcb_flush(c);
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11WindowList() override
    {
        // The application may already be gone when this list is destroyed.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    QList<WindowInfo> windows() const override
    {
        QList<WindowInfo> out;
        // Without the root or the stacking atom, there is no list to read.
        if (m_root == XCB_WINDOW_NONE || m_stacking == XCB_ATOM_NONE)
            return out;
        Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, m_root, m_stacking, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
        std::vector<xcb_window_t> ids = propertyValues<xcb_window_t>(list.p);
        std::reverse(ids.begin(), ids.end()); // the property lists bottom to top

        // Ask for everything first, then collect: one round trip, not one per window.
        struct Pending {
            xcb_window_t id;
            xcb_get_property_cookie_t cls, type, state;
            xcb_get_window_attributes_cookie_t attrs;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t origin;
        };
        std::vector<Pending> pending;
        pending.reserve(ids.size());
        for (xcb_window_t id : ids) {
            // WM_CLASS is read up to 256 units, 1024 bytes. Translating (0,0) of the window to the
            // root gives its position on the desktop.
            pending.push_back({id, xcb_get_property(m_c, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                               xcb_get_property(m_c, 0, id, m_type, XCB_ATOM_ATOM, 0, 32),
                               xcb_get_property(m_c, 0, id, m_state, XCB_ATOM_ATOM, 0, 32),
                               xcb_get_window_attributes(m_c, id), xcb_get_geometry(m_c, id),
                               xcb_translate_coordinates(m_c, id, m_root, 0, 0)});
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        // The primary screen's ratio turns device pixels into logical ones. At ratio 2, a window
        // at (400,200) sized 800x600 becomes (200,100,400,300).
        const double ratio = screen ? screen->devicePixelRatio() : 1.0;
        for (const Pending& p : pending) {
            // All six replies are collected before any check, so none is left waiting in the
            // connection when a window is skipped.
            Reply<xcb_get_property_reply_t> cls(xcb_get_property_reply(m_c, p.cls, nullptr));
            Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(m_c, p.type, nullptr));
            Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(m_c, p.state, nullptr));
            Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(m_c, p.attrs, nullptr));
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_c, p.geometry, nullptr));
            Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(m_c, p.origin, nullptr));
            // Skips windows that are not viewable and windows whose geometry or position could not
            // be read.
            if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !origin)
                continue;
            const auto types = propertyValues<xcb_atom_t>(type.p);
            // Desktop-type windows and windows in the hidden state are left out.
            if (std::find(types.begin(), types.end(), m_desktop) != types.end())
                continue;
            const auto states = propertyValues<xcb_atom_t>(state.p);
            if (std::find(states.begin(), states.end(), m_hidden) != states.end())
                continue;
            WindowInfo info;
            if (cls && cls->format == 8) {
                // Two NUL-terminated strings: instance, then class.
                const char* data = static_cast<const char*>(xcb_get_property_value(cls.p));
                const int len = xcb_get_property_value_length(cls.p);
                const QByteArray bytes(data, len);
                const QList<QByteArray> parts = bytes.split('\0');
                // "xterm\0XTerm\0" splits into "xterm", "XTerm" and a trailing empty part. An
                // empty instance becomes a null string, and a missing class becomes empty.
                info.instance = parts.value(0).isEmpty() ? QString() : QString::fromLocal8Bit(parts.value(0));
                info.cls = QString::fromLocal8Bit(parts.value(1));
            }
            // Uses the client window's own size at its translated position.
            info.frame = QRectF(origin->dst_x / ratio, origin->dst_y / ratio, geometry->width / ratio,
                                geometry->height / ratio);
            out.append(info);
        }
        return out;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // Always returns false, so Qt still handles every event it sees here.
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        // The high bit only marks events sent by another client, so it is masked off before
        // comparing the type.
        if ((ev->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
            return false;
        auto* pe = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        // _NET_CLIENT_LIST changes only when windows are managed or released,
        // not on every raise.
        if (pe->window == m_root && pe->atom == m_clients)
            QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
        return false;
    }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_stacking = XCB_ATOM_NONE;
    xcb_atom_t m_clients = XCB_ATOM_NONE;
    xcb_atom_t m_type = XCB_ATOM_NONE;
    xcb_atom_t m_desktop = XCB_ATOM_NONE;
    xcb_atom_t m_state = XCB_ATOM_NONE;
    xcb_atom_t m_hidden = XCB_ATOM_NONE;
};

// Used when Qt is not on X11; it always lists nothing and never emits changed.
class EmptyWindowList final : public WindowList {
public:
    QList<WindowInfo> windows() const override { return {}; }
};

} // namespace

std::unique_ptr<WindowList> makeWindowList()
{
    if (xcb_connection_t* c = xcbConnection())
        return std::make_unique<X11WindowList>(c);
    return std::make_unique<EmptyWindowList>();
}

} // namespace halyard::platform
