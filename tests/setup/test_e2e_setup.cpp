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

#include "E2eSupport.h"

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
        return !run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, m_env).isEmpty();
    }
    QString traces(QProcess& p)
    {
        m_err += QString::fromUtf8(p.readAllStandardError());
        return m_err;
    }
    // "x,y" traced for a control of the setup window.
    QPoint control(QProcess& p, const QString& name)
    {
        static const QRegularExpression re("setup control \"([^\"]+)\" at (-?\\d+),(-?\\d+)");
        QPoint at(-1, -1);
        for (auto it = re.globalMatch(traces(p)); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(1) == name)
                at = QPoint(m.captured(2).toInt(), m.captured(3).toInt());
        }
        return at;
    }
    void click(const QPoint& at)
    {
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}, m_env);
        QTest::qWait(150);
        run("xdotool", {"click", "1"}, m_env);
    }
    static int httpStatus(quint16 port, const QString& token);

    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QProcessEnvironment m_env;
    QString m_err;
    QProcessEnvironment m_userEnv; // of the user who set up, for the clean-up
};

QProcessEnvironment TestE2eSetup::userEnvironment(const QString& name, quint16 port)
{
    QProcessEnvironment env = m_env;
    const QString home = m_dir.path() + "/" + name;
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.remove("CLEAT_HOME");
    // No user manager in a test: the connector's own background processes.
    env.insert("CLEAT_SERVICE_MODE", "pidfile");
    env.insert("HALYARD_TRACE", "1");
    // The connector's address only, so the service doesn't take a port in use.
    QDir().mkpath(home + "/.config/cleat");
    QFile settings(home + "/.config/cleat/settings.json");
    if (settings.open(QIODevice::WriteOnly))
        settings.write(QString("{\"local_addr\": \"127.0.0.1:%1\"}").arg(port).toUtf8());
    return env;
}

int TestE2eSetup::httpStatus(quint16 port, const QString& token)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(1000))
        return 0;
    s.write(QString("GET /api/status HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Cleat: %1\r\n\r\n").arg(token).toUtf8());
    if (!s.waitForReadyRead(3000))
        return 0;
    return QString::fromLatin1(s.readLine()).section(' ', 1, 1).toInt();
}

void TestE2eSetup::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool missing (scripts/bootstrap)");
    int display = 0;
    m_env = xEnvironment(display);
    QVERIFY(startXvfb(m_xvfb, xvfb, display));
    m_env.insert("DISPLAY", QString(":%1").arg(display));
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

    QProcess halyard;
    m_err.clear();
    halyard.setProcessEnvironment(m_userEnv);
    halyard.start(QStringLiteral(HALYARD_BIN), {});
    QVERIFY(halyard.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(visible("Set up Halyard"), qPrintable(traces(halyard)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(control(halyard, "Set up").x() >= 0, 10000);
    QTest::qWait(300); // let the window manager-less placement settle
    run("import", {"-window", "root", "/tmp/halyard_e2e_setup_window.png"}, m_env);

    click(control(halyard, "Just this computer"));
    // A click that lands while a busy machine is still mapping the window is
    // lost: press again until the first step shows.
    auto started = [&] { return traces(halyard).contains("setup step: "); };
    for (int attempt = 0; attempt < 3 && !started(); ++attempt) {
        click(control(halyard, "Set up"));
        QElapsedTimer t;
        t.start();
        while (!started() && t.elapsed() < 8000)
            QTest::qWait(100);
    }
    QVERIFY2(started(), qPrintable(traces(halyard)));
    for (const char* step : {"Starting a local relay…", "Creating your mesh…", "Starting the connector…"})
        QTRY_VERIFY2_WITH_TIMEOUT(traces(halyard).contains(QString("setup step: ") + step),
                                  qPrintable(traces(halyard)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cleatHome + "/mesh.json"), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(!visible("Set up Halyard"), qPrintable(traces(halyard)), 30000);
    QVERIFY2(!traces(halyard).contains("setup error"), qPrintable(traces(halyard)));

    // The connector service answers with the token of the new home.
    QFile tokenFile(cleatHome + "/local.token");
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    const QString token = QString::fromUtf8(tokenFile.readAll()).trimmed();
    QTRY_COMPARE_WITH_TIMEOUT(httpStatus(port, token), 200, 20000);
    QVERIFY(QFile::exists(cleatHome + "/relay.pid"));

    // The bar lists this computer once the pointer opens it.
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard bar"), 20000);
    // This computer online: listed with its agents, or, with none running
    // yet, the words the list shows only while the connector answers.
    const QString machines = "halyard: agents list machines: " + QSysInfo::machineHostName();
    const QString emptyOnline = "halyard: agents list empty: No agents running. Start one in tarn.";
    const auto listed = [&] {
        const QString t = traces(halyard);
        return t.contains(machines) || t.contains(emptyOnline);
    };
    QElapsedTimer t;
    t.start();
    while (!listed() && t.elapsed() < 30000) {
        const QString id = run("xdotool", {"search", "--onlyvisible", "--name", "^Halyard bar$"}, m_env).section('\n', 0, 0);
        const QString g = run("xdotool", {"getwindowgeometry", "--shell", id}, m_env);
        QHash<QString, int> v;
        for (const QString& line : g.split('\n'))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        run("xdotool", {"mousemove", "200", "500"}, m_env);
        QTest::qWait(300);
        run("xdotool", {"mousemove", QString::number(v.value("X") + v.value("WIDTH") - 1),
                        QString::number(v.value("Y") + v.value("HEIGHT") / 2)}, m_env);
        QTest::qWait(1200);
    }
    QVERIFY2(listed(), qPrintable(traces(halyard)));
    run("import", {"-window", "root", "/tmp/halyard_e2e_setup_done.png"}, m_env);
    stop(halyard);
}

void TestE2eSetup::modifiedConnectorIsRefusedAtLaunch()
{
    // The programs as installed side by side, the connector with one byte changed.
    const QString bin = m_dir.path() + "/bin";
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
    QProcess halyard;
    m_err.clear();
    halyard.setProcessEnvironment(env);
    halyard.start(bin + "/halyard", {});
    QVERIFY(halyard.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(visible("Halyard's connector has been modified"), qPrintable(traces(halyard)), 20000);
    QVERIFY2(traces(halyard).contains("connector refused: Halyard's connector (" + bin
                                      + "/cleat) isn't signed by Halyard (the signature does not match)"),
             qPrintable(traces(halyard)));
    run("import", {"-window", "root", "/tmp/halyard_e2e_setup_refused.png"}, m_env);

    // Closing the alert opens no setup, and the connector never ran.
    run("xdotool", {"key", "Return"}, m_env);
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard's connector has been modified"), 10000);
    QTest::qWait(1500);
    QVERIFY(!visible("Set up Halyard"));
    QCOMPARE(QDir(cleatHome).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"settings.json"});
    stop(halyard);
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
    stop(m_xvfb);
}

QTEST_MAIN(TestE2eSetup)
#include "test_e2e_setup.moc"
