// The X11 global keys against a real X server: grabs with every lock
// variant, a combination another client holds reported as taken, presses
// from xdotool, and the double tap from raw events while another client
// has the focus.

#include "E2eSupport.h"
#include "keys/Hotkeys.h"
#include "platform/GlobalKeys.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

using namespace halyard;

namespace {

// A second client of the display, grabbing keys the way any program does.
class OtherClient {
public:
    explicit OtherClient(const QByteArray& display) : m_dpy(XOpenDisplay(display.constData())) {}
    ~OtherClient()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    bool ok() const { return m_dpy != nullptr; }

    // The X error code of grabbing keysym with mods on the root (0: granted).
    int grab(KeySym sym, unsigned mods)
    {
        xcb_connection_t* c = XGetXCBConnection(m_dpy);
        auto cookie = xcb_grab_key_checked(c, 1, DefaultRootWindow(m_dpy), uint16_t(mods),
                                           XKeysymToKeycode(m_dpy, sym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* err = xcb_request_check(c, cookie);
        const int code = err ? err->error_code : 0;
        std::free(err);
        return code;
    }

    // A plain window of its own, mapped and focused.
    void focusWindow()
    {
        const Window w = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 10, 10, 200, 100, 0, 0, 0);
        XStoreName(m_dpy, w, "other client");
        XMapRaised(m_dpy, w);
        XSync(m_dpy, False);
        XSetInputFocus(m_dpy, w, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
    }

private:
    Display* m_dpy;
};

constexpr int kBadAccess = 10;

} // namespace

class TestGlobalKeysX11 : public QObject {
    Q_OBJECT
private:
    QProcess xvfb;
    QProcessEnvironment env;
    QByteArray display;

    void xdotool(const QStringList& args) { test::run("xdotool", args, env); }

private slots:
    void initTestCase()
    {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/bootstrap)");
        int n = 0;
        QVERIFY(test::startXvfb(xvfb, program, n));
        env = test::xEnvironment(n);
        display = QStringLiteral(":%1").arg(n).toUtf8();
        qputenv("DISPLAY", display);
    }

    void cleanupTestCase() { test::stop(xvfb); }

    void grabsEveryLockVariant()
    {
        auto keys = platform::GlobalKeys::create();
        QVERIFY(keys && keys->available());
        QCOMPARE(keys->grab(hotkey::kTalk, hotkey::combo(hotkey::kTalk)), std::nullopt);
        OtherClient other(display);
        QVERIFY2(other.ok(), "a second client could not connect to the test display");
        for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            QCOMPARE(other.grab(XK_space, Mod1Mask | locks), kBadAccess);
        keys->ungrab(hotkey::kTalk);
        QCOMPARE(other.grab(XK_space, Mod1Mask | LockMask), 0);
    }

    void takenByAnotherClient()
    {
        OtherClient other(display);
        QVERIFY2(other.ok(), "a second client could not connect to the test display");
        QCOMPARE(other.grab(XK_i, Mod1Mask | ControlMask | Mod2Mask), 0);
        auto keys = platform::GlobalKeys::create();
        Hotkeys hk(keys.get());
        auto inbox = hk.add(hotkey::kInbox, [] {});
        QVERIFY(!inbox->registered());
        QCOMPARE(hk.taken().value(hotkey::kInbox), QStringLiteral("Ctrl+Alt+I is taken by another program"));
        // What was granted before the refusal was given back.
        OtherClient third(display);
        QVERIFY2(third.ok(), "a third client could not connect to the test display");
        QCOMPARE(third.grab(XK_i, Mod1Mask | ControlMask), 0);
    }

    void pressesArriveWhateverHasTheFocus()
    {
        OtherClient other(display);
        QVERIFY2(other.ok(), "a second client could not connect to the test display");
        other.focusWindow();
        auto keys = platform::GlobalKeys::create();
        Hotkeys hk(keys.get());
        int talk = 0, inbox = 0;
        auto t = hk.add(hotkey::kTalk, [&] { ++talk; });
        auto i = hk.add(hotkey::kInbox, [&] { ++inbox; });
        QVERIFY(t->registered() && i->registered());
        xdotool({"key", "alt+space"});
        QTRY_COMPARE_WITH_TIMEOUT(talk, 1, 10000);
        xdotool({"key", "ctrl+alt+i"});
        QTRY_COMPARE_WITH_TIMEOUT(inbox, 1, 10000);
        // Caps Lock on changes nothing.
        xdotool({"key", "Caps_Lock"});
        xdotool({"key", "alt+space"});
        QTRY_COMPARE_WITH_TIMEOUT(talk, 2, 10000);
        xdotool({"key", "Caps_Lock"});
        // Held: the X server repeats the press; it acts once. The Inbox key
        // afterwards marks when everything before it has arrived.
        xdotool({"keydown", "alt+space", "keydown", "space", "keydown", "space", "keyup", "space", "keyup", "alt"});
        xdotool({"key", "ctrl+alt+i"});
        QTRY_COMPARE_WITH_TIMEOUT(inbox, 2, 10000);
        QCOMPARE(talk, 3);
        // Released: the key goes back to the focused window.
        t.reset();
        xdotool({"key", "alt+space"});
        QTest::qWait(300); // time for a press that must not come
        QCOMPARE(talk, 3);
    }

    void doubleTapFromRawEvents()
    {
        OtherClient other(display);
        QVERIFY2(other.ok(), "a second client could not connect to the test display");
        other.focusWindow();
        auto keys = platform::GlobalKeys::create();
        Hotkeys hk(keys.get());
        int fired = 0;
        hk.tap().onTrigger = [&] { ++fired; };
        hk.startTap();
        xdotool({"keydown", "Alt_L", "keyup", "Alt_L", "keydown", "Alt_L", "keyup", "Alt_L"});
        QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 10000);
        // Groups of keys more than 0.4 s apart, so none pairs with the next.
        const auto pause = [] { QTest::qWait(500); };
        pause();
        xdotool({"key", "alt+a"});
        xdotool({"key", "Alt_L"});
        pause();
        QCOMPARE(fired, 1);
        xdotool({"keydown", "Alt_R", "keyup", "Alt_R", "keydown", "Alt_R", "keyup", "Alt_R"});
        QTRY_COMPARE_WITH_TIMEOUT(fired, 2, 10000);
        pause();
        // A click between the taps spoils them.
        xdotool({"key", "Alt_L", "click", "1", "key", "Alt_L"});
        pause();
        QCOMPARE(fired, 2);
        hk.stopTap();
        xdotool({"keydown", "Alt_L", "keyup", "Alt_L", "keydown", "Alt_L", "keyup", "Alt_L"});
        QTest::qWait(300); // time for a tap that must not come
        QCOMPARE(fired, 2);
    }
};

QTEST_GUILESS_MAIN(TestGlobalKeysX11)
#include "test_global_keys_x11.moc"
