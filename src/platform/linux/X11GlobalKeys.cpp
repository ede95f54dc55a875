// Global keys on X11: checked key grabs of the root window (with every
// Caps Lock / Num Lock variant, so the keys work whatever locks are on) and
// XInput2 raw events, which reach us whatever window has the focus, grabbed
// keys included. A connection of our own, read only when its socket has
// something, so an idle desktop costs no timer and no wake-up.

#include "platform/GlobalKeys.h"

#include "keys/KeyRepeats.h"

#include <QGuiApplication>
#include <QHash>
#include <QSocketNotifier>
#include <QTextStream>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace halyard::platform {

namespace {

constexpr uint8_t kBadAccess = 10;

struct Grab {
    xcb_keycode_t code = 0;
    uint16_t mods = 0;
};

class X11GlobalKeys final : public GlobalKeys {
public:
    explicit X11GlobalKeys(Display* dpy, QObject* parent) : GlobalKeys(parent), m_dpy(dpy)
    {
        m_xcb = XGetXCBConnection(m_dpy);
        m_root = DefaultRootWindow(m_dpy);
        int event = 0, error = 0;
        if (XQueryExtension(m_dpy, "XInputExtension", &m_xiOpcode, &event, &error)) {
            int major = 2, minor = 2;
            if (XIQueryVersion(m_dpy, &major, &minor) != Success)
                m_xiOpcode = -1;
        } else {
            m_xiOpcode = -1;
        }
        readModifiers();
        // Holding a key then sends presses alone, without a release before each.
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(m_dpy, True, &detectable);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_dpy), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &X11GlobalKeys::drain);
    }

    ~X11GlobalKeys() override
    {
        for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it)
            ungrabAll(it.value());
        XCloseDisplay(m_dpy);
    }

    bool available() const override { return true; }

    std::optional<QString> grab(int id, const KeyCombo& combo) override
    {
        ungrab(id);
        Grab g;
        g.code = XKeysymToKeycode(m_dpy, keysym(combo.key));
        if (!g.code)
            return QStringLiteral("This keyboard has no such key.");
        g.mods = uint16_t((combo.alt ? m_altMask : 0) | (combo.ctrl ? ControlMask : 0));
        int done = 0;
        bool taken = false;
        for (uint16_t locks : lockVariants()) {
            auto cookie = xcb_grab_key_checked(m_xcb, 1, m_root, g.mods | locks, g.code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* err = xcb_request_check(m_xcb, cookie)) {
                taken = err->error_code == kBadAccess;
                std::free(err);
                break;
            }
            ++done;
        }
        if (done < int(lockVariants().size())) {
            ungrabVariants(g, done);
            return taken ? QStringLiteral("Another program already uses this key.")
                         : QStringLiteral("The X server refused this key.");
        }
        m_grabs.insert(id, g);
        drainLater();
        return std::nullopt;
    }

    void ungrab(int id) override
    {
        const auto it = m_grabs.constFind(id);
        if (it == m_grabs.cend())
            return;
        ungrabAll(it.value());
        m_repeats.forget(it->code);
        m_grabs.erase(it);
    }

    void setRawInput(bool on) override
    {
        if (m_xiOpcode < 0 || on == m_raw)
            return;
        m_raw = on;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
            XISetMask(bits, XI_RawButtonPress);
        }
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(m_dpy, m_root, &mask, 1);
        // A round trip, so keys pressed after this call are seen.
        XSync(m_dpy, False);
        drainLater();
    }

private:
    static KeySym keysym(KeyCombo::Key key)
    {
        switch (key) {
        case KeyCombo::Key::space: return XK_space;
        case KeyCombo::Key::i: return XK_i;
        case KeyCombo::Key::enter: return XK_Return;
        case KeyCombo::Key::a: return XK_a;
        }
        return XK_space;
    }

    // Which modifier bits Alt and Num Lock sit on: usually Mod1 and Mod2.
    void readModifiers()
    {
        const KeyCode alt = XKeysymToKeycode(m_dpy, XK_Alt_L);
        const KeyCode num = XKeysymToKeycode(m_dpy, XK_Num_Lock);
        if (XModifierKeymap* map = XGetModifierMapping(m_dpy)) {
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < map->max_keypermod; ++k) {
                    const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                    if (code && code == alt)
                        m_altMask = 1u << mod;
                    if (code && code == num)
                        m_numMask = 1u << mod;
                }
            XFreeModifiermap(map);
        }
    }

    std::vector<uint16_t> lockVariants() const
    {
        return {0, uint16_t(LockMask), uint16_t(m_numMask), uint16_t(LockMask | m_numMask)};
    }

    void ungrabVariants(const Grab& g, int count)
    {
        const auto variants = lockVariants();
        for (int i = 0; i < count; ++i)
            std::free(xcb_request_check(m_xcb, xcb_ungrab_key_checked(m_xcb, g.code, m_root, g.mods | variants[i])));
    }
    void ungrabAll(const Grab& g) { ungrabVariants(g, int(lockVariants().size())); }

    RawInput::Key classify(int code) const
    {
        switch (XkbKeycodeToKeysym(m_dpy, KeyCode(code), 0, 0)) {
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
            return RawInput::Key::alt;
        case XK_Escape:
            return RawInput::Key::escape;
        case XK_Caps_Lock:
        case XK_Num_Lock:
        case XK_Shift_Lock:
        case XK_Scroll_Lock:
            return RawInput::Key::lock;
        default:
            return RawInput::Key::other;
        }
    }

    // A round trip may have read events off the socket already.
    void drainLater() { QMetaObject::invokeMethod(this, &X11GlobalKeys::drain, Qt::QueuedConnection); }

    void drain()
    {
        while (XPending(m_dpy)) {
            XEvent ev;
            XNextEvent(m_dpy, &ev);
            if (ev.type == KeyPress) {
                // A held key acts once, however long it is held.
                if (!m_repeats.press(ev.xkey.keycode, ev.xkey.time))
                    continue;
                const uint16_t mods = uint16_t(ev.xkey.state & ~(LockMask | m_numMask) & 0xff);
                for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it)
                    if (it->code == ev.xkey.keycode && it->mods == mods) {
                        emit pressed(it.key());
                        break;
                    }
                continue;
            }
            if (ev.type == KeyRelease) {
                m_repeats.release(ev.xkey.keycode, ev.xkey.time);
                continue;
            }
            if (ev.type != GenericEvent || ev.xcookie.extension != m_xiOpcode)
                continue;
            if (!XGetEventData(m_dpy, &ev.xcookie))
                continue;
            const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
            RawInput in;
            in.time = double(raw->time) / 1000.0;
            in.code = raw->detail;
            bool deliver = true;
            switch (ev.xcookie.evtype) {
            case XI_RawKeyPress:
                in.type = RawInput::Type::press;
                in.key = classify(raw->detail);
                in.repeat = raw->flags & XIKeyRepeat;
                break;
            case XI_RawKeyRelease:
                in.type = RawInput::Type::release;
                in.key = classify(raw->detail);
                break;
            case XI_RawButtonPress:
                in.type = RawInput::Type::click;
                deliver = raw->detail >= 1 && raw->detail <= 3; // the wheel is no click
                break;
            default:
                deliver = false;
            }
            XFreeEventData(m_dpy, &ev.xcookie);
            if (deliver && m_raw)
                emit rawInput(in);
        }
    }

    Display* m_dpy;
    xcb_connection_t* m_xcb = nullptr;
    Window m_root = 0;
    int m_xiOpcode = -1;
    unsigned m_altMask = Mod1Mask;
    unsigned m_numMask = Mod2Mask;
    bool m_raw = false;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, Grab> m_grabs;
    KeyRepeats m_repeats;
};

} // namespace

std::unique_ptr<GlobalKeys> GlobalKeys::create(QObject* parent)
{
    // A GUI on another platform (offscreen runs) has no keys to take.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        && QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return nullptr;
    Display* dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return nullptr;
    XSetEventQueueOwner(dpy, XlibOwnsEventQueue);
    return std::make_unique<X11GlobalKeys>(dpy, parent);
}

} // namespace halyard::platform
