// The global keys end to end: Xvfb, the real cleat playing a scenario in
// which two agents finish, and the real halyard, while another X client has
// the focus. Ctrl+Alt+I toggles the Inbox; a finished item shows the mascot
// beside the bar; a double tap of Alt (or Alt+Enter, with the double tap
// off) opens that item in the Inbox.

#include "E2eFixture.h"
#include "RealTimeTry.h"

#include <QSettings>
#include <QtTest>

#include <X11/Xlib.h>

using namespace halyard::test;

class TestE2eKeys : public QObject {
    Q_OBJECT

    E2eFixture m_e2e;
    Display* m_other = nullptr;

    bool traced(const QString& line) { return m_e2e.traces().contains(line); }
    QRect window(const QString& title) { return m_e2e.windowRect(title); }
    void doubleTap() { m_e2e.xdo({"keydown", "Alt_L", "keyup", "Alt_L", "keydown", "Alt_L", "keyup", "Alt_L"}); }

    // Another program's window, focused, so the keys come from elsewhere.
    void focusOtherClient()
    {
        const Window w = XCreateSimpleWindow(m_other, DefaultRootWindow(m_other), 300, 300, 300, 200, 0, 0, 0);
        XStoreName(m_other, w, "another program");
        XMapRaised(m_other, w);
        XSync(m_other, False);
        XSetInputFocus(m_other, w, RevertToParent, CurrentTime);
        XSync(m_other, False);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_e2e.startDisplay(), m_e2e.error());
        m_other = XOpenDisplay(m_e2e.env().value("DISPLAY").toUtf8().constData());
        QVERIFY2(m_other, "another X client could not open the test display");
        QVERIFY2(m_e2e.startConnector({"--scenario", HALYARD_KEYS_FIXTURES "/finishing.json"}), m_e2e.error());
        m_e2e.env().insert("PULSE_SERVER", "unix:" + m_e2e.path("no-sound-server"));
        QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
        focusOtherClient();
    }

    void cleanupTestCase()
    {
        m_e2e.stopHalyard();
        if (m_other)
            XCloseDisplay(m_other);
        m_other = nullptr;
        m_e2e.stop();
    }

    void ctrlAltIToggleTheInbox()
    {
        m_e2e.xdo({"key", "ctrl+alt+i"});
        QTRY_VERIFY2_WITH_TIMEOUT(!window("Inbox").isEmpty(), "Ctrl+Alt+I did not open the Inbox", 10000);
        m_e2e.xdo({"key", "ctrl+alt+i"});
        QTRY_VERIFY2_WITH_TIMEOUT(window("Inbox").isEmpty(), "Ctrl+Alt+I again did not close the Inbox", 10000);
    }

    void doubleTapReachesTheApp()
    {
        doubleTap();
        QTRY_VERIFY2_WITH_TIMEOUT(traced("halyard: double tap of Alt"), "the double tap of Alt never reached halyard", 10000);
        QVERIFY(!traced("halyard: mascot opens")); // nothing was on offer
    }

    void finishedItemShowsTheMascotAndTheDoubleTapOpensIt()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(traced("halyard: mascot shows d1"), "the first finished item never showed the mascot", 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(!window("Halyard mascot").isEmpty(), "no mascot window", 10000);
        const QRect bar = m_e2e.settledRect("Halyard bar"), card = m_e2e.settledRect("Halyard mascot");
        QVERIFY2(card.right() < bar.left(), qPrintable(QString("card %1 bar %2").arg(card.left()).arg(bar.left())));
        m_e2e.screenshot(QDir::temp().filePath("halyard_e2e_mascot.png"));
        focusOtherClient();
        doubleTap();
        QTRY_VERIFY2_WITH_TIMEOUT(traced("halyard: mascot opens d1"), "the double tap did not open the mascot's item", 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!window("Inbox").isEmpty(), "the mascot's item did not open the Inbox", 10000);
        QVERIFY(window("Halyard mascot").isEmpty());
        m_e2e.xdo({"key", "ctrl+alt+i"});
        QTRY_VERIFY2_WITH_TIMEOUT(window("Inbox").isEmpty(), "Ctrl+Alt+I did not close the Inbox", 10000);
    }

    void altEnterWithTheDoubleTapOff()
    {
        // The mascot reads the setting each time it shows.
        QSettings prefs(m_e2e.path("config/halyard/halyard.conf"), QSettings::IniFormat);
        prefs.setValue("doubleOption", false);
        prefs.sync();
        focusOtherClient();
        // Traced once its Alt+Enter is grabbed.
        QTRY_VERIFY2_WITH_TIMEOUT(traced("halyard: mascot shows d2"), "the second finished item never showed the mascot", 30000);
        m_e2e.xdo({"key", "alt+Return"});
        QTRY_VERIFY2_WITH_TIMEOUT(traced("halyard: mascot opens d2"), "Alt+Enter did not open the mascot's item", 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!window("Inbox").isEmpty(), "the mascot's item did not open the Inbox", 10000);
    }
};

QTEST_GUILESS_MAIN(TestE2eKeys)
#include "test_e2e_keys.moc"
