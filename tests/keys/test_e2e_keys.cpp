// The global keys end to end: Xvfb, the real cleat playing a scenario in
// which two agents finish, and the real halyard, while another X client has
// the focus. Ctrl+Alt+I toggles the Inbox; a finished item shows the mascot
// beside the bar; a double tap of Alt (or Alt+Enter, with the double tap
// off) opens that item in the Inbox.

#include "E2eSupport.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>

using namespace halyard::test;

class TestE2eKeys : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_xvfb, m_compositor, m_cleat, m_halyard;
    QProcessEnvironment m_env;
    Display* m_other = nullptr;

    QString traces() { return QString::fromUtf8(m_halyard.readAllStandardError()); }
    QString m_log;
    bool traced(const QString& line)
    {
        m_log += traces();
        return m_log.contains(line);
    }
    QRect window(const QString& title) { return windowRect(title, m_env); }
    void xdotool(const QStringList& args) { run("xdotool", args, m_env); }
    void doubleTap() { xdotool({"keydown", "Alt_L", "keyup", "Alt_L", "keydown", "Alt_L", "keyup", "Alt_L"}); }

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
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/bootstrap)");
        int display = 0;
        m_env = xEnvironment(display);
        QVERIFY(startXvfb(m_xvfb, xvfb, display));
        m_env.insert("DISPLAY", QString(":%1").arg(display));
        QVERIFY(startCompositor(m_compositor, m_env));
        m_other = XOpenDisplay(QString(":%1").arg(display).toUtf8().constData());
        QVERIFY(m_other);
        QVERIFY(startConnector(m_cleat, m_env, m_dir.path(), {"--scenario", HALYARD_KEYS_FIXTURES "/finishing.json"}));
        m_env.insert("HALYARD_TRACE", "1");
        m_env.insert("PULSE_SERVER", "unix:" + m_dir.filePath("no-sound-server"));
        m_halyard.setProcessEnvironment(m_env);
        m_halyard.start(QStringLiteral(HALYARD_BIN), {});
        QVERIFY(m_halyard.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!window("Halyard bar").isEmpty(), 20000);
        focusOtherClient();
    }

    void cleanupTestCase()
    {
        stop(m_halyard);
        stop(m_cleat);
        if (m_other)
            XCloseDisplay(m_other);
        stop(m_compositor);
        stop(m_xvfb);
    }

    void ctrlAltIToggleTheInbox()
    {
        xdotool({"key", "ctrl+alt+i"});
        QTRY_VERIFY_WITH_TIMEOUT(!window("Inbox").isEmpty(), 10000);
        xdotool({"key", "ctrl+alt+i"});
        QTRY_VERIFY_WITH_TIMEOUT(window("Inbox").isEmpty(), 10000);
    }

    void doubleTapReachesTheApp()
    {
        doubleTap();
        QTRY_VERIFY_WITH_TIMEOUT(traced("halyard: double tap of Alt"), 10000);
        QVERIFY(!traced("halyard: mascot opens")); // nothing was on offer
    }

    void finishedItemShowsTheMascotAndTheDoubleTapOpensIt()
    {
        QTRY_VERIFY_WITH_TIMEOUT(traced("halyard: mascot shows d1"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!window("Halyard mascot").isEmpty(), 10000);
        const QRect bar = window("Halyard bar"), card = window("Halyard mascot");
        QVERIFY2(card.right() < bar.left(), qPrintable(QString("card %1 bar %2").arg(card.left()).arg(bar.left())));
        QTest::qWait(600);
        run("import", {"-window", "root", "/tmp/halyard_e2e_mascot.png"}, m_env);
        focusOtherClient();
        doubleTap();
        QTRY_VERIFY_WITH_TIMEOUT(traced("halyard: mascot opens d1"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window("Inbox").isEmpty(), 10000);
        QVERIFY(window("Halyard mascot").isEmpty());
        xdotool({"key", "ctrl+alt+i"});
        QTRY_VERIFY_WITH_TIMEOUT(window("Inbox").isEmpty(), 10000);
    }

    void altEnterWithTheDoubleTapOff()
    {
        // The mascot reads the setting each time it shows.
        QSettings prefs(m_dir.filePath("config/halyard/halyard.conf"), QSettings::IniFormat);
        prefs.setValue("doubleOption", false);
        prefs.sync();
        focusOtherClient();
        QTRY_VERIFY_WITH_TIMEOUT(traced("halyard: mascot shows d2"), 30000);
        QTest::qWait(300);
        xdotool({"key", "alt+Return"});
        QTRY_VERIFY_WITH_TIMEOUT(traced("halyard: mascot opens d2"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window("Inbox").isEmpty(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestE2eKeys)
#include "test_e2e_keys.moc"
