// The built halyard's command line: what each way of starting it prints and
// answers, and that none of them touches the user's settings or connector home.

#include "app/RenderRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// NoDisplay removes every display variable; DeadDisplay sets DISPLAY to ":97" with the xcb
// platform, a display that must fail to open.
enum class Env { NoDisplay, DeadDisplay };

// Only files are listed, hidden ones included, in every subdirectory; the empty directories the
// test makes itself therefore give an empty list.
QStringList filesUnder(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void table_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("env");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");  // a pattern stdout must match; "" = empty
        QTest::addColumn<QString>("err");  // the one stderr line; "" = none
        const int none = int(Env::NoDisplay);
        // The brackets are escaped because out is used as a regular expression.
        QTest::newRow("help") << QStringList{"--help"} << none << 0 << "^Usage: halyard \\[options\\]\\n" << "";
        QTest::newRow("short help") << QStringList{"-h"} << none << 0 << "^Usage: halyard" << "";
        // Anchored at both ends: stdout must be exactly "halyard", a three-part version and one
        // newline.
        QTest::newRow("version") << QStringList{"--version"} << none << 0 << "^halyard \\d+\\.\\d+\\.\\d+\\n$" << "";
        // Bad usage exits with 2; failures while running, such as a wrong file or no display, exit
        // with 1.
        QTest::newRow("unknown option") << QStringList{"--colour", "red"} << none << 2 << ""
                                        << "halyard: Unknown option 'colour'. See halyard --help.";
        QTest::newRow("stray word") << QStringList{"inbox"} << none << 2 << ""
                                    << "halyard: unexpected argument \"inbox\". See halyard --help.";
        QTest::newRow("render option alone") << QStringList{"--theme", "nord"} << none << 2 << ""
                                             << "halyard: --theme needs --render";
        // The known names come from the same registry the binary uses, joined by ", ".
        QTest::newRow("unknown view") << QStringList{"--render", "nope", "--out", "x.png"} << none << 2 << ""
                                      << "halyard: unknown view \"nope\" (known: " + halyard::renderViewNames().join(", ")
                                             + ")";
        // A JSON fixture passed for transcription must be rejected as not being a WAVE file.
        const QString notWav = QStringLiteral(HALYARD_FIXTURES "/mesh_small.json");
        QTest::newRow("transcribe something else") << QStringList{"--transcribe", notWav} << none << 1 << ""
                                                   << "halyard: " + notWav + ": not a WAVE file";
        QTest::newRow("no display") << QStringList{} << none << 1 << ""
                                    << "halyard: no display; set DISPLAY or use --render";
        QTest::newRow("display that does not answer")
            << QStringList{} << int(Env::DeadDisplay) << 1 << ""
            << "halyard: cannot open the display \":97\"; set DISPLAY or use --render";
    }
    void table()
    {
        QFETCH(QStringList, args);
        QFETCH(int, env);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QTemporaryDir tmp;
        // The child gets this test's environment without display variables, so it cannot reach a
        // real display.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* key : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QLatin1String(key));
        if (Env(env) == Env::DeadDisplay) {
            e.insert("DISPLAY", ":97");
            e.insert("QT_QPA_PLATFORM", "xcb");
        }
        // HOME, XDG_CONFIG_HOME and CLEAT_HOME point at these empty directories; the final file
        // check proves no way of starting writes into any of them.
        for (const char* dir : {"home", "config", "cleat"})
            QVERIFY(QDir(tmp.path()).mkdir(QLatin1String(dir)));
        e.insert("HOME", tmp.path() + "/home");
        e.insert("XDG_CONFIG_HOME", tmp.path() + "/config");
        e.insert("CLEAT_HOME", tmp.path() + "/cleat");

        QProcess p;
        p.setProcessEnvironment(e);
        // The working directory is also tmp, so a relative output such as x.png would be caught by
        // the same check.
        p.setWorkingDirectory(tmp.path());
        p.start(qEnvironmentVariable("HALYARD_BIN"), args);
        QVERIFY(p.waitForFinished(30000));
        const QString stdoutText = QString::fromUtf8(p.readAllStandardOutput());
        const QString stderrText = QString::fromUtf8(p.readAllStandardError());
        // A normal exit is required so that a crash is not counted by its code.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        if (out.isEmpty())
            QCOMPARE(stdoutText, QString());
        else
            QVERIFY2(QRegularExpression(out).match(stdoutText).hasMatch(), qPrintable(stdoutText));
        // stderr must be exactly the expected line with its newline, or nothing at all.
        QCOMPARE(stderrText, err.isEmpty() ? QString() : err + "\n");
        QCOMPARE(filesUnder(tmp.path()), QStringList()); // settings and home untouched
    }

    void secondStartShowsTheRunningOne()
    {
        // A session of its own: offscreen, its own runtime, settings and
        // connector home (whose connector nothing answers).
        QTemporaryDir tmp;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* key : {"DISPLAY", "WAYLAND_DISPLAY"})
            e.remove(QLatin1String(key));
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("HALYARD_TRACE", "1");
        for (const char* dir : {"home", "config", "cleat", "run"})
            QVERIFY(QDir(tmp.path()).mkdir(QLatin1String(dir)));
        // The runtime directory is made owner-only, as the XDG base directory rules expect for
        // XDG_RUNTIME_DIR.
        QVERIFY(QFile::setPermissions(tmp.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile settings(tmp.path() + "/cleat/settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{\"local_addr\": \"127.0.0.1:9\"}");
        settings.close();
        e.insert("HOME", tmp.path() + "/home");
        e.insert("XDG_CONFIG_HOME", tmp.path() + "/config");
        e.insert("XDG_RUNTIME_DIR", tmp.path() + "/run");
        e.insert("CLEAT_HOME", tmp.path() + "/cleat");
        // start returns once the process has started, not when it ends.
        const auto start = [&](QProcess& p, const QStringList& args = {}) {
            p.setProcessEnvironment(e);
            p.start(qEnvironmentVariable("HALYARD_BIN"), args);
            return p.waitForStarted();
        };
        // A socket is not a regular file, so QDir::System is needed to list it; exactly one name
        // of "halyard-" plus 16 hex digits must exist.
        const auto socketOnly = [&] {
            const QStringList entries = QDir(tmp.path() + "/run").entryList(QDir::System | QDir::Files);
            return entries.filter(QRegularExpression("^halyard-[0-9a-f]{16}$")).size() == 1;
        };
        // Holds the session once it says so on stderr (traces on).
        const auto listening = [](QProcess& p, QByteArray& said) {
            said += p.readAllStandardError();
            // A process that has stopped also ends the wait, so the next check fails at once and
            // prints what it said.
            return said.contains("halyard: listening for later starts") || p.state() != QProcess::Running;
        };

        QProcess first;
        QByteArray said;
        QVERIFY(start(first));
        QTRY_VERIFY_WITH_TIMEOUT(listening(first, said), 20000);
        QVERIFY2(first.state() == QProcess::Running, said.constData());
        QVERIFY(socketOnly());
        // The socket is the user's alone.
        const QString socket = tmp.path() + "/run/"
            + QDir(tmp.path() + "/run").entryList(QDir::System | QDir::Files).filter(QRegularExpression("^halyard-[0-9a-f]{16}$")).first();
        // No group or other read or write bits may be set on the socket.
        QCOMPARE(QFileInfo(socket).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        // A second start hands over, ends at once, and the first shows its bar.
        QProcess second;
        QVERIFY(start(second));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The first instance's stderr keeps adding to said, so its earlier lines are not lost.
        QTRY_VERIFY_WITH_TIMEOUT((said += first.readAllStandardError()).contains("halyard: started again: showing the bar"),
                                 20000);
        QCOMPARE(first.state(), QProcess::Running);

        // --version still runs alone beside it.
        QProcess version;
        QVERIFY(start(version, {"--version"}));
        QVERIFY(version.waitForFinished(20000));
        QVERIFY(version.readAllStandardOutput().startsWith("halyard "));

        // A crash leaves its socket behind; the next start runs all the same,
        // and takes later starts in turn.
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(socketOnly());
        QProcess third;
        said.clear();
        QVERIFY(start(third));
        QTRY_VERIFY_WITH_TIMEOUT(listening(third, said), 20000);
        QVERIFY2(third.state() == QProcess::Running, said.constData());
        QProcess fourth;
        QVERIFY(start(fourth));
        QVERIFY(fourth.waitForFinished(20000));
        QCOMPARE(fourth.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT((said += third.readAllStandardError()).contains("halyard: started again: showing the bar"),
                                 20000);
        QCOMPARE(third.state(), QProcess::Running);
        // The third instance is ended here so no child outlives the test.
        third.kill();
        QVERIFY(third.waitForFinished(10000));
    }

    void helpNamesEveryOptionAndView()
    {
        QProcess p;
        p.start(qEnvironmentVariable("HALYARD_BIN"), {"--help"});
        QVERIFY(p.waitForFinished(30000));
        const QString help = QString::fromUtf8(p.readAllStandardOutput());
        for (const char* option : {"-h, --help", "-v, --version", "--render VIEW", "--scenario FILE", "--theme ID",
                                   "--out FILE", "--size WxH"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        // After the views heading, each view's line must begin with two spaces, its name and two
        // more spaces, at the start or after a newline.
        const QString views = help.section("Views for --render:\n", 1);
        for (const auto& v : halyard::renderViews())
            QVERIFY2(views.contains(QRegularExpression("(^|\\n)  " + QRegularExpression::escape(v.name) + "  ")),
                     qPrintable(v.name));
    }
};

// The test needs no display of its own; only the child processes run the app.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
