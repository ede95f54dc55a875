// The whole road under Xvfb: the packaged tarball installed with
// scripts/install-user into a home of the test, started from there, a newer
// signed tarball served by a loopback HTTPS server, "Update to Halyard …"
// chosen in the tray menu. A tampered tarball is refused and changes
// nothing; the good one replaces the tree, and the new copy runs from the
// same path while the old tree is gone.

#include "E2eSupport.h"
#include "test_updater_support.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace halyard::test;

namespace {

QString runScript(const QString& script, const QStringList& args, const QProcessEnvironment& env, int* code = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Merged channels put the script's errors into the returned text, which callers pass to
    // QVERIFY2 so a failing package or install shows its log.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(HALYARD_SOURCE_DIR "/scripts/") + script, args);
    p.waitForFinished(240000);
    // A script that did not exit normally, such as one killed by a signal, reports -1 rather than
    // an exit code that could read as success.
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, so the isEmpty and startsWith checks
    // below fail instead of crashing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Processes whose program is that file now (a replaced one reads otherwise).
QList<qint64> processesOf(const QString& program)
{
    QList<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Directory names that are not numbers are skipped; a pid matches only when its exe link
        // names exactly this path.
        if (number && QFile::symLinkTarget("/proc/" + entry + "/exe") == program)
            pids << pid;
    }
    return pids;
}

} // namespace

// initTestCase brings up the display, tray, connector and HTTPS server once; the single test uses
// them; cleanupTestCase stops them in reverse order of starting.
class TestUpdaterE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tamperedIsRefusedThenTheSignedOneReplacesTheInstall();
    void cleanupTestCase();

private:
    bool chooseUpdateInMenu(const QString& version);

    // Holds the certificates, the test home, the built packages and the tampered copy, all removed
    // with it.
    QTemporaryDir m_dir;
    QProcess m_xvfb, m_trayer, m_cleat, m_halyard;
    QProcessEnvironment m_env;
    // All of halyard's output read so far, kept whole so menu markers and the refusal line can be
    // searched across several reads.
    QString m_out;
    QString m_icon;
    std::unique_ptr<UpdateServer> m_server;
    // The relaunched copy is not the child held by m_halyard, so cleanup has to end it through
    // this pid.
    qint64 m_newPid = 0;
};

void TestUpdaterE2e::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    // A missing Xvfb skips the test, while a missing trayer or xdotool fails it.
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY2(!QStandardPaths::findExecutable("trayer").isEmpty(), "trayer missing (scripts/bootstrap)");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool missing (scripts/bootstrap)");
    QVERIFY(makeCertificates(m_dir.path()));
    m_server = std::make_unique<UpdateServer>(m_dir.path());

    int display = 0;
    m_env = xEnvironment(display);
    QVERIFY(startXvfb(m_xvfb, xvfb, display));
    m_env.insert("DISPLAY", QString(":%1").arg(display));
    QVERIFY(startTrayer(m_trayer, m_env));
    // The connector has already started, so the HOME, XDG_DATA_HOME and HALYARD_PREFIX changes
    // below reach only install-user and halyard.
    QVERIFY(startConnector(m_cleat, m_env, m_dir.path(), {"--demo"}));
    m_env.insert("HOME", m_dir.path() + "/home");
    m_env.insert("XDG_DATA_HOME", m_dir.path() + "/home/.local/share");
    m_env.remove("HALYARD_PREFIX");
}

bool TestUpdaterE2e::chooseUpdateInMenu(const QString& version)
{
    // The tray icon is a small window of ours inside trayer; opening the
    // menu also checks for a release when the last check is old.
    const QString item = "Update to Halyard " + version + "…";
    // Returns true on success or when halyard has exited; the caller then checks the state itself.
    const auto attempt = [&] {
            m_out += QString::fromUtf8(m_halyard.readAll());
            if (m_halyard.state() != QProcess::Running)
                return true; // reported by the caller
            {
                m_icon.clear();
                // The last visible halyard window no larger than 64 by 64 is taken as the icon, so
                // a 22x22 icon is chosen while a 300x200 menu window is passed over.
                for (const QString& id :
                     run("xdotool", {"search", "--onlyvisible", "--class", "halyard"}, m_env).split('\n', Qt::SkipEmptyParts)) {
                    const auto m = QRegularExpression("Geometry: (\\d+)x(\\d+)")
                                       .match(run("xdotool", {"getwindowgeometry", id}, m_env));
                    if (m.hasMatch() && m.captured(1).toInt() <= 64 && m.captured(2).toInt() <= 64)
                        m_icon = id;
                }
                if (m_icon.isEmpty())
                    return false;
            }
            // Clicks 8 pixels into the icon, inside even a small one.
            run("xdotool", {"mousemove", "--window", m_icon, "8", "8", "click", "1"}, m_env);
            QTest::qWait(500);
            m_out += QString::fromUtf8(m_halyard.readAll());
            // lastIndexOf limits the check to the newest printed menu; if only its begin has
            // arrived, end still points at an older menu before begin and the attempt fails.
            const qsizetype begin = m_out.lastIndexOf("menu: begin");
            const qsizetype end = m_out.lastIndexOf("menu: end");
            // The trailing newline requires the item to be a whole line, not a prefix of a longer
            // one.
            if (begin >= 0 && end > begin && m_out.mid(begin, end - begin).contains("menu: " + item + "\n")) {
                // The first item that can be chosen is the update.
                run("xdotool", {"key", "Down", "Return"}, m_env);
                return true;
            }
            // Closing the menu and waiting a second lets a release check started by the click
            // finish before the next try.
            run("xdotool", {"key", "Escape"}, m_env);
            QTest::qWait(1000);
            return false;
    };
    // Output is read while events run, so wait with qWait, not sleep.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired())
        if (attempt())
            return true;
    return false;
}

void TestUpdaterE2e::tamperedIsRefusedThenTheSignedOneReplacesTheInstall()
{
    const QString dist = m_dir.path() + "/dist";
    const QString base = m_server->url("/releases");
    QProcessEnvironment scriptEnv = QProcessEnvironment::systemEnvironment();
    scriptEnv.insert("BUILD_DIR", HALYARD_BUILD_DIR);
    int code = 0;
    // The old package is what gets installed; the new one carries the server's release URL as its
    // base.
    QString log = runScript("package", {"--out", dist + "/old", "--version", "0.1.0", "--no-deb", "--no-speech"},
                            scriptEnv, &code);
    QVERIFY2(code == 0, qPrintable(log));
    log = runScript("package", {"--out", dist + "/new", "--version", "0.2.0", "--no-deb", "--no-speech", "--url-base",
                                base},
                    scriptEnv, &code);
    QVERIFY2(code == 0, qPrintable(log));
    const QByteArray good = readAll(dist + "/new/halyard-0.2.0-linux-x86_64.tar.gz");
    QVERIFY(!good.isEmpty());

    // The same release with one byte of cleat changed after signing.
    const QString tamper = m_dir.path() + "/tamper";
    QDir().mkpath(tamper);
    // Unpacking, appending one byte and repacking keeps the release's own files but breaks what
    // was signed.
    QCOMPARE(QProcess::execute("tar", {"-xzf", dist + "/new/halyard-0.2.0-linux-x86_64.tar.gz", "-C", tamper}), 0);
    QFile cleat(tamper + "/halyard-0.2.0/libexec/halyard/cleat");
    QVERIFY(cleat.open(QIODevice::Append));
    cleat.write("x");
    cleat.close();
    QCOMPARE(QProcess::execute("tar", {"-czf", tamper + "/bad.tar.gz", "-C", tamper, "halyard-0.2.0"}), 0);
    const QByteArray bad = readAll(tamper + "/bad.tar.gz");
    const auto listFor = [&](const QByteArray& tarball) {
        const QString sha = QCryptographicHash::hash(tarball, QCryptographicHash::Sha256).toHex();
        // The list's sha256 is taken from the tarball actually served, so the bad one passes the
        // hash and only the signature can refuse it; for example it yields
        // {"version":"0.2.0","linux":{"url":"<base>/halyard.tar.gz","sha256":"<hex>"}}.
        return QString(R"({"version":"0.2.0","linux":{"url":"%1/halyard.tar.gz","sha256":"%2"}})").arg(base, sha).toStdString();
    };
    m_server->set("/releases/halyard.tar.gz", {200, bad.toStdString(), {}});
    m_server->set("/release.json", {200, listFor(bad), {}});

    QProcessEnvironment home = m_env;
    // Runs with the test HOME, so the install lands under m_dir and the link in .local/bin points
    // into .local/opt/halyard.
    log = runScript("install-user", {dist + "/old/halyard-0.1.0-linux-x86_64.tar.gz"}, home, &code);
    QVERIFY2(code == 0, qPrintable(log));
    const QString root = m_dir.path() + "/home/.local/opt/halyard";
    const QString program = root + "/bin/halyard";
    QVERIFY(QFileInfo(m_dir.path() + "/home/.local/bin/halyard").isSymLink());

    m_env.insert("HALYARD_PRINT_MENU", "1");
    // Points the update check at the loopback server and makes its test CA accepted.
    m_env.insert("HALYARD_UPDATE_URL", m_server->url("/release.json"));
    m_env.insert("HALYARD_UPDATE_CA", m_dir.path() + "/ca.pem");
    m_halyard.setProcessEnvironment(m_env);
    m_halyard.setProcessChannelMode(QProcess::MergedChannels);
    m_halyard.start(m_dir.path() + "/home/.local/bin/halyard", {});
    QVERIFY(m_halyard.waitForStarted());

    QVERIFY2(chooseUpdateInMenu("0.2.0"), qPrintable(m_out.right(2000)));
    QVERIFY2(m_halyard.state() == QProcess::Running, qPrintable(m_out.right(2000)));
    const QString refused = "halyard: the update was refused: The download isn't signed by Halyard, so it wasn't installed.";
    // Each retry appends newly read output before searching, so the message is found whenever it
    // arrives.
    QTRY_VERIFY_WITH_TIMEOUT((m_out += QString::fromUtf8(m_halyard.readAll())).contains(refused), 60000);
    QCOMPARE(m_halyard.state(), QProcess::Running);
    // A refused update leaves the old version, no previous tree and an empty updates directory.
    QVERIFY(readAll(root + "/VERSION").startsWith("version=0.1.0\n"));
    QVERIFY(!QFileInfo::exists(m_dir.path() + "/home/.local/opt/.halyard.previous"));
    QCOMPARE(QDir(m_dir.path() + "/home/.local/share/halyard/updates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());

    // The signed release: installing checks again and finds the new list.
    m_server->set("/releases/halyard.tar.gz", {200, good.toStdString(), {}});
    m_server->set("/release.json", {200, listFor(good), {}});
    // Kept to prove that the process found afterwards is a new one.
    const qint64 oldPid = m_halyard.processId();
    QVERIFY2(chooseUpdateInMenu("0.2.0"), qPrintable(m_out.right(2000)));
    // Installing ends the running copy with exit code 0 and starts the new one from the same path.
    QVERIFY2(m_halyard.waitForFinished(60000), qPrintable(m_out.right(2000)));
    QCOMPARE(m_halyard.exitCode(), 0);
    // The new copy is not our child, so it is found through /proc by the program path.
    QTRY_VERIFY_WITH_TIMEOUT(!processesOf(program).isEmpty(), 30000);
    m_newPid = processesOf(program).value(0);
    QVERIFY(m_newPid != oldPid);
    QVERIFY(readAll(root + "/VERSION").startsWith("version=0.2.0\n"));
    // The new copy removes the old tree once it runs.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_dir.path() + "/home/.local/opt/.halyard.previous"), 30000);
}

void TestUpdaterE2e::cleanupTestCase()
{
    // The relaunched copy is signalled directly; stop only handles processes started through
    // QProcess.
    if (m_newPid > 0)
        ::kill(pid_t(m_newPid), SIGTERM);
    stop(m_halyard);
    stop(m_cleat);
    stop(m_trayer);
    stop(m_xvfb);
    // The server goes last, after every process that could still contact it has stopped.
    m_server.reset();
}

QTEST_GUILESS_MAIN(TestUpdaterE2e)
#include "test_updater_e2e.moc"
