// Xvfb + the real halyard + the real cleat, as a new user: with an empty
// connector home the setup window opens; "Just this computer" and "Set up"
// (clicked with xdotool) show their steps, make mesh.json, start the local
// relay and the connector, close the window, and the bar lists this computer.
// Then a copy of the programs whose cleat has one flipped byte: the alert
// shows at launch and no connector command runs. Real time, bounded waits.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "E2eFixture.h"

using namespace halyard::test;

class TestE2eSetup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void newUserSetsUpThisComputer();
    void modifiedConnectorIsRefusedAtLaunch();
    void cleanupTestCase();

private:
    QProcessEnvironment userEnvironment(const QString& name, quint16 port);
    bool visible(const QString& title)
    {
        return !m_e2e.xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}).isEmpty();
    }
    QString traces() { return m_e2e.traces(); }
    // "x,y" traced for a control of the setup window.
    QPoint control(const QString& name) { return m_e2e.tracedControl("setup", name); }
    void click(const QPoint& at) { m_e2e.click(at); }

    E2eFixture m_e2e;
    QProcessEnvironment m_userEnv; // of the user who set up, for the clean-up
};

QProcessEnvironment TestE2eSetup::userEnvironment(const QString& name, quint16 port)
{
    QProcessEnvironment env = m_e2e.env();
    const QString home = m_e2e.path(name);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.remove("CLEAT_HOME");
    // No user manager in a test: the connector's own background processes.
    env.insert("CLEAT_SERVICE_MODE", "pidfile");
    // The connector's address only, so the service doesn't take a port in use.
    QDir().mkpath(home + "/.config/cleat");
    QFile settings(home + "/.config/cleat/settings.json");
    if (settings.open(QIODevice::WriteOnly))
        settings.write(QString("{\"local_addr\": \"127.0.0.1:%1\"}").arg(port).toUtf8());
    return env;
}

void TestE2eSetup::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY2(m_e2e.startDisplay(E2eFixture::Extras::None), m_e2e.error());
}

void TestE2eSetup::newUserSetsUpThisComputer()
{
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, 7718);
        if (probe.waitForConnected(300))
            QSKIP("127.0.0.1:7718, the local relay's port, is in use on this machine");
    }
    const quint16 port = freePort();
    m_userEnv = userEnvironment("new-user", port);
    const QString cleatHome = m_userEnv.value("HOME") + "/.config/cleat";

    QVERIFY2(m_e2e.startHalyard({.window = "Set up Halyard", .env = m_userEnv}), m_e2e.error());
    QTRY_VERIFY_WITH_TIMEOUT(control("Set up").x() >= 0, 10000);
    m_e2e.settledRect("Set up Halyard"); // placed without a window manager
    m_e2e.screenshot("/tmp/halyard_e2e_setup_window.png");

    click(control("Just this computer"));
    // A click that lands while a busy machine is still mapping the window is
    // lost: press again until the first step shows.
    auto started = [&] { return traces().contains("setup step: "); };
    for (int attempt = 0; attempt < 3 && !started(); ++attempt) {
        click(control("Set up"));
        QElapsedTimer t;
        t.start();
        while (!started() && t.elapsed() < 8000)
            QTest::qWait(100);
    }
    QVERIFY2(started(), qPrintable(traces()));
    for (const char* step : {"Starting a local relay…", "Creating your mesh…", "Starting the connector…"})
        QTRY_VERIFY2_WITH_TIMEOUT(traces().contains(QString("setup step: ") + step),
                                  qPrintable(traces()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cleatHome + "/mesh.json"), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(!visible("Set up Halyard"), qPrintable(traces()), 30000);
    QVERIFY2(!traces().contains("setup error"), qPrintable(traces()));

    // The connector service answers with the token of the new home.
    QFile tokenFile(cleatHome + "/local.token");
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    const QString token = QString::fromUtf8(tokenFile.readAll()).trimmed();
    QTRY_COMPARE_WITH_TIMEOUT(E2eFixture::httpStatus(port, token.toStdString()), 200, 20000);
    QVERIFY(QFile::exists(cleatHome + "/relay.pid"));

    // The bar lists this computer once the pointer opens it.
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard bar"), 20000);
    // This computer online: listed with its agents, or, with none running
    // yet, the words the list shows only while the connector answers.
    const QString machines = "halyard: agents list machines: " + QSysInfo::machineHostName();
    const QString emptyOnline = "halyard: agents list empty: No agents running. Start one in tmux.";
    const auto listed = [&] {
        const QString t = traces();
        return t.contains(machines) || t.contains(emptyOnline);
    };
    QElapsedTimer t;
    t.start();
    while (!listed() && t.elapsed() < 30000) {
        const QRect bar = m_e2e.windowRect("Halyard bar");
        const qsizetype mark = traces().size();
        // From away to the edge, until the list opens and says what it lists.
        m_e2e.pointer(200, 500);
        QTest::qWait(300);
        m_e2e.pointer(bar.right(), bar.center().y());
        m_e2e.waitForTrace("halyard: agents list ", mark, 1200);
    }
    QVERIFY2(listed(), qPrintable(traces()));
    m_e2e.screenshot("/tmp/halyard_e2e_setup_done.png");
    m_e2e.stopHalyard();
}

void TestE2eSetup::modifiedConnectorIsRefusedAtLaunch()
{
    // The programs as installed side by side, the connector with one byte changed.
    const QString bin = m_e2e.path("bin");
    QDir().mkpath(bin);
    const QString cleat = QFileInfo(HALYARD_CLEAT_BIN).canonicalFilePath();
    QVERIFY(QFile::copy(HALYARD_BIN, bin + "/halyard"));
    QVERIFY(QFile::copy(cleat, bin + "/cleat"));
    QVERIFY(QFile::copy(cleat + ".sig", bin + "/cleat.sig"));
    QFile modified(bin + "/cleat");
    QVERIFY(modified.open(QIODevice::ReadWrite));
    modified.seek(modified.size() / 2);
    char c = 0;
    modified.getChar(&c);
    modified.seek(modified.size() / 2);
    modified.putChar(char(c ^ 0x20));
    modified.close();

    QProcessEnvironment env = userEnvironment("refused-user", freePort());
    const QString cleatHome = env.value("HOME") + "/.config/cleat";
    QVERIFY2(m_e2e.startHalyard({.window = "Halyard's connector has been modified", .env = env, .program = bin + "/halyard"}),
             m_e2e.error());
    QVERIFY2(traces().contains("connector refused: Halyard's connector (" + bin
                                      + "/cleat) isn't signed by Halyard (the signature does not match)"),
             qPrintable(traces()));
    m_e2e.screenshot("/tmp/halyard_e2e_setup_refused.png");

    // Closing the alert opens no setup, and the connector never ran.
    m_e2e.xdo({"key", "Return"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard's connector has been modified"), 10000);
    // Asserts that nothing opens: none has 1.5 s on.
    QTest::qWait(1500);
    QVERIFY(!visible("Set up Halyard"));
    QCOMPARE(QDir(cleatHome).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"settings.json"});
    m_e2e.stopHalyard();
}

void TestE2eSetup::cleanupTestCase()
{
    // The connector and relay run on their own: stop them as a user would.
    if (!m_userEnv.isEmpty()) {
        for (const char* verb : {"uninstall", "uninstall-relay"}) {
            QProcess p;
            p.setProcessEnvironment(m_userEnv);
            p.start(HALYARD_CLEAT_BIN, {"service", verb});
            p.waitForFinished(20000);
        }
    }
    m_e2e.stop();
}

QTEST_MAIN(TestE2eSetup)
#include "test_e2e_setup.moc"
