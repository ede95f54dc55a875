// The connector as a file and a process: where it is found, how a command's
// output and failure come back, the signature check that guards every run,
// and what the launch check does with a refused program. Stand-in programs are
// shell scripts signed with a key made for the test.

#include "SigningKey.h"
#include "base/Clock.h"
#include "setup/CommandRunner.h"
#include "setup/ConnectorServices.h"
#include "setup/LaunchCheck.h"
#include "setup/Signing.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;
using halyard::test::SigningKey;

namespace {

// Records what a CommandRunner::Done callback received; called stays false until the callback
// fires, so tests can poll it to wait for completion.
struct Result {
    bool called = false;
    bool ok = false;
    QString output;
};

// The callback holds r by reference, so r must outlive the run; each call overwrites all three
// fields.
CommandRunner::Done into(Result& r)
{
    return [&r](bool ok, QString output) {
        r.called = true;
        r.ok = ok;
        r.output = output;
    };
}

bool makeExecutable(const QString& path)
{
    // Parent directories come first, since lookup rows place executables in nested layouts such as
    // usr/libexec/halyard.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\n");
    f.close();
    // Only a shebang is written: the lookup needs an owner-executable file to exist, not one that
    // does anything.
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestConnectorProgram : public QObject {
    Q_OBJECT
private slots:
    void lookupInBuildAndInstallLayouts_data();
    void lookupInBuildAndInstallLayouts();
    void runCollectsOutputAndFailures_data();
    void runCollectsOutputAndFailures();
    void runPassesTheEnvironmentRule();
    void runReportsAMissingProgram();
    void runRefusesAnUnsignedProgramWithoutStartingIt();
    void runStopsAHangingCommandAtItsLimit();
    void signatureCheck_data();
    void signatureCheck();
    void rememberedCheckSeesAChangedFile();
    void theBuildSignsCleat();
    void launchCheckStopsServicesAndAlerts();
    void stopServicesMatchesTheExecutable();
    void unitProgramReadsExecStart_data();
    void unitProgramReadsExecStart();

private:
    // One temporary directory shared by every test function; each test uses distinct names inside
    // it so programs and signatures don't collide.
    QTemporaryDir m_dir;
    // Each Signing built in a test trusts this key's public half, so programs written with m_key
    // pass its check.
    SigningKey m_key;
};

void TestConnectorProgram::lookupInBuildAndInstallLayouts_data()
{
    QTest::addColumn<QStringList>("executables"); // relative to the layout's root
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("found");           // empty: none

    // Each row lays out its executables and then looks up from programDir; the third row, for
    // example, creates both p/bin/cleat and p/libexec/halyard/cleat and expects the one in p/bin.
    QTest::newRow("build tree: beside halyard") << QStringList{"build/app/cleat"} << "build/app" << "build/app/cleat";
    QTest::newRow("installed: libexec under the prefix") << QStringList{"usr/libexec/halyard/cleat"} << "usr/bin"
                                                         << "usr/libexec/halyard/cleat";
    QTest::newRow("beside wins over libexec") << QStringList{"p/bin/cleat", "p/libexec/halyard/cleat"} << "p/bin"
                                              << "p/bin/cleat";
    QTest::newRow("absent") << QStringList{} << "empty/bin" << "";
}

void TestConnectorProgram::lookupInBuildAndInstallLayouts()
{
    QFETCH(QStringList, executables);
    QFETCH(QString, programDir);
    QFETCH(QString, found);
    // The data tag gives each row its own tree, so files from one row cannot satisfy another row's
    // lookup.
    const QString root = m_dir.path() + "/" + QTest::currentDataTag();
    for (const QString& e : executables)
        QVERIFY(makeExecutable(root + "/" + e));
    // programDir is created even when no executable exists, as in the absent row, so the lookup
    // starts from a real directory.
    QDir().mkpath(root + "/" + programDir);
    const auto got = cleatExecutableIn(root + "/" + programDir);
    if (found.isEmpty())
        QVERIFY(!got);
    else
        QCOMPARE(got.value_or("none"), QFileInfo(root + "/" + found).canonicalFilePath());
}

void TestConnectorProgram::runCollectsOutputAndFailures_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("output"); // "<1 MB>": a million x

    // The script prints 1048576 x characters and a newline; the expected text has no newline, so
    // the runner's output is trimmed at its end.
    QTest::newRow("1 MB of output") << QByteArray("head -c 1048576 /dev/zero | tr '\\0' x; echo") << true << "<1 MB>";
    QTest::newRow("success without output") << QByteArray("exit 0") << true << "";
    // The leading spaces and the "cleat: " prefix on the stderr line are both absent from the
    // expected output.
    QTest::newRow("failure with the connector's prefix")
        << QByteArray("echo '  cleat: the relay said no' >&2; exit 1") << false << "the relay said no";
    // stdout and stderr both come back, in the order written, with the prefix removed from the
    // stderr line; the sleep keeps the two writes apart in time.
    QTest::newRow("failure with output on both streams")
        << QByteArray("echo 'Creating the mesh'; sleep 0.1; echo 'cleat: the disk is full' >&2; exit 3") << false
        << "Creating the mesh\nthe disk is full";
    QTest::newRow("failure without output") << QByteArray("exit 2") << false << "";
    // Byte 0xFF is not valid UTF-8 and comes back as U+FFFD.
    QTest::newRow("invalid UTF-8 is replaced") << QByteArray("printf 'ok \\377'") << true << QString("ok \uFFFD");
}

void TestConnectorProgram::runCollectsOutputAndFailures()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    QFETCH(QString, output);
    // Hashing the script gives each row its own file name, so rows don't overwrite each other's
    // program or signature.
    const QString program = m_dir.path() + "/run-" + QString::number(qHash(script));
    QVERIFY(m_key.writeProgram(program, script));
    Signing signing(m_key.publicKey());
    CleatCommandRunner runner(program, &signing);
    Result r;
    runner.run({"service", "install"}, into(r));
    // run reports through the callback later, so the test spins the event loop until called is
    // set, for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(r.called, 20000);
    QCOMPARE(r.ok, ok);
    if (output == "<1 MB>")
        QCOMPARE(r.output, QString(1048576, 'x'));
    else
        QCOMPARE(r.output, output);
}

void TestConnectorProgram::runPassesTheEnvironmentRule()
{
    const QString program = m_dir.path() + "/env";
    QVERIFY(m_key.writeProgram(program, "printf '%s|%s' \"$HALYARD_T_GIVEN\" \"$HALYARD_T_INHERITED\""));
    // Set in this process's environment so the child inherits both; the second run overrides only
    // HALYARD_T_GIVEN.
    qputenv("HALYARD_T_GIVEN", "ours");
    qputenv("HALYARD_T_INHERITED", "kept");
    Signing signing(m_key.publicKey());
    CleatCommandRunner runner(program, &signing);

    Result inherited, given;
    runner.run({"init"}, into(inherited));
    // The override keeps its surrounding spaces; only the leading ones vanish, because trimming
    // applies to the whole output.
    runner.run({"init"}, {{"HALYARD_T_GIVEN", "  given  "}}, into(given));
    QTRY_VERIFY_WITH_TIMEOUT(inherited.called && given.called, 20000);
    QCOMPARE(inherited.output, QString("ours|kept"));
    QCOMPARE(given.output, QString("given  |kept")); // trimmed only at the ends of the whole output
}

void TestConnectorProgram::runReportsAMissingProgram()
{
    // No Signing is passed and the file does not exist; the callback fires before run returns.
    CleatCommandRunner runner(m_dir.path() + "/no-such-cleat");
    Result r;
    runner.run({"service", "repair"}, into(r));
    QVERIFY(r.called); // at once, nothing started
    QVERIFY(!r.ok);
    QCOMPARE(r.output, QString("The cleat binary is missing from the app."));
}

void TestConnectorProgram::runRefusesAnUnsignedProgramWithoutStartingIt()
{
    const QString program = m_dir.path() + "/unsigned";
    const QString marker = m_dir.path() + "/unsigned-ran";
    // Passing false leaves no .sig beside the script; the script would create marker if it were
    // ever started.
    QVERIFY(m_key.writeProgram(program, "touch '" + marker.toUtf8() + "'", false));
    Signing signing(m_key.publicKey());
    CleatCommandRunner runner(program, &signing);
    Result r;
    runner.run({"service", "install"}, into(r));
    QVERIFY(r.called);
    QVERIFY(!r.ok);
    QCOMPARE(r.output, Signing::failureMessage(QFileInfo(program).canonicalFilePath(),
                                               "unsigned: there is no cleat.sig beside it"));
    // Gives a wrongly started process time to create the marker before its absence is checked.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(marker));
}

void TestConnectorProgram::runStopsAHangingCommandAtItsLimit()
{
    // ScopedClock installs the fake clock for this scope, so the runner's time limit follows
    // clock.advance instead of real seconds.
    FakeClock clock;
    ScopedClock scoped(&clock);
    const QString program = m_dir.path() + "/hangs";
    const QString started = m_dir.path() + "/hang-started";
    QVERIFY(m_key.writeProgram(program, "touch '" + started.toUtf8() + "'; exec sleep 60"));
    Signing signing(m_key.publicKey());
    CleatCommandRunner runner(program, &signing);
    Result r;
    runner.run({"join", "code"}, into(r));
    // The marker shows the process is running before any fake time passes.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
    // One second short of the limit, the callback must not have fired.
    clock.advance(CleatCommandRunner::kDefaultLimitSeconds - 1);
    QCoreApplication::processEvents();
    QVERIFY(!r.called);
    // Crossing the limit by half a second fires the timeout within advance itself, with no
    // event-loop turn before the check.
    clock.advance(1.5);
    QVERIFY(r.called);
    QVERIFY(!r.ok);
    QCOMPARE(r.output, QString("The connector didn't finish \"join\" within 90 seconds, so Halyard stopped it."));
    // Stopping the command leaves no timer pending on the fake clock.
    QCOMPARE(clock.pendingTimers(), 0);
}

void TestConnectorProgram::signatureCheck_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason"); // empty: passes

    // Each row names one kind of damage applied after a good signature is written; reason is the
    // text expected inside the failure message.
    QTest::newRow("good") << "none" << "";
    QTest::newRow("missing signature") << "no-sig" << "unsigned: there is no cleat.sig beside it";
    QTest::newRow("truncated signature") << "truncate-sig" << "its signature is damaged";
    QTest::newRow("signature of another file") << "wrong-sig" << "the signature does not match";
    QTest::newRow("signed by another key") << "other-key" << "the signature does not match";
    QTest::newRow("one flipped byte in the binary") << "flip" << "the signature does not match";
}

void TestConnectorProgram::signatureCheck()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const QString program = m_dir.path() + "/sig-" + damage;
    QVERIFY(m_key.writeProgram(program, "echo a connector; exit 0"));
    QFile sig(program + ".sig");
    QFile bin(program);
    if (damage == "no-sig") {
        QVERIFY(sig.remove());
    } else if (damage == "truncate-sig") {
        // 40 bytes is short of a 64-byte Ed25519 signature, which the check reports as damaged
        // rather than as a mismatch.
        QVERIFY(sig.resize(40));
    } else if (damage == "wrong-sig") {
        QVERIFY(sig.open(QIODevice::WriteOnly));
        // A valid signature from the right key, but over different bytes.
        sig.write(m_key.sign("another program"));
        sig.close();
    } else if (damage == "other-key") {
        // A fresh SigningKey overwrites the .sig with a signature from another key pair.
        QVERIFY(SigningKey().signFile(program));
    } else if (damage == "flip") {
        QVERIFY(bin.open(QIODevice::ReadWrite));
        // "#!/bin/sh\n" is 10 bytes, so offset 12 lies in the script body; flipping its lowest bit
        // changes the content but not the size.
        bin.seek(12);
        char c = 0;
        bin.getChar(&c);
        bin.seek(12);
        bin.putChar(char(c ^ 0x01));
        bin.close();
    }
    // check yields nothing on success and a failure carrying errorDescription otherwise.
    const auto failure = Signing(m_key.publicKey()).check(program);
    if (reason.isEmpty()) {
        QVERIFY2(!failure, qPrintable(failure ? failure->errorDescription : QString()));
        return;
    }
    QVERIFY(failure);
    // The full text wraps reason in fixed wording that names the program path.
    QCOMPARE(failure->errorDescription, "Halyard's connector (" + program + ") isn't signed by Halyard (" + reason
                                            + "), so it wasn't run. Reinstall Halyard to get a good copy of it.");
}

void TestConnectorProgram::rememberedCheckSeesAChangedFile()
{
    const QString program = m_dir.path() + "/remembered";
    QVERIFY(m_key.writeProgram(program, "exit 0"));
    Signing signing(m_key.publicKey());
    QVERIFY(!signing.check(program));
    QVERIFY(!signing.check(program)); // remembered
    // Same size, one byte different, written right after the pass.
    QFile bin(program);
    QVERIFY(bin.open(QIODevice::ReadWrite));
    // The file is "#!/bin/sh\nexit 0\n", so size minus 2 is the 0, which becomes 1 and leaves the
    // size unchanged.
    bin.seek(bin.size() - 2);
    bin.putChar('1');
    bin.close();
    // A failure here shows the earlier pass was not reused for the changed bytes.
    QVERIFY(signing.check(program));
}

void TestConnectorProgram::theBuildSignsCleat()
{
    // The cleat of this build carries the signature of halyard's built-in key.
    const auto failure = Signing::builtIn().check(QFileInfo(HALYARD_CLEAT_BIN).canonicalFilePath());
    QVERIFY2(!failure, qPrintable(failure ? failure->errorDescription : QString()));
}

void TestConnectorProgram::launchCheckStopsServicesAndAlerts()
{
    const QString program = m_dir.path() + "/launch-cleat";
    QVERIFY(m_key.writeProgram(program, "exit 0"));
    Signing signing(m_key.publicKey());
    QStringList events;
    LaunchCheck check;
    check.signing = &signing;
    // The hooks are plain callables; here they record into events, so the test sees which actions
    // ran and in what order.
    check.executable = [&]() -> std::optional<QString> { return program; };
    check.stopServices = [&](const QString& exe) { events << "stop " + exe; };
    check.alert = [&](const QString& message) { events << "alert " + message; };
    // With a good signature, run returns true and neither hook is called.
    QVERIFY(check.run());
    QVERIFY(events.isEmpty());

    QVERIFY(QFile::remove(program + ".sig"));
    QVERIFY(!check.run());
    // On refusal the services are stopped before the alert, and both get the same program path.
    QCOMPARE(events, (QStringList{"stop " + program,
                                  "alert " + Signing::failureMessage(program, "unsigned: there is no cleat.sig beside it")}));

    // No executable at all: nothing to check, the launch goes on.
    events.clear();
    check.executable = [] { return std::optional<QString>(); };
    QVERIFY(check.run());
    QVERIFY(events.isEmpty());
}

void TestConnectorProgram::stopServicesMatchesTheExecutable()
{
    // Two programs that sleep: the checked one behind connector.pid, another
    // behind relay.pid. Only the first is stopped.
    const QString home = m_dir.path() + "/services-home";
    QDir().mkpath(home);
    // Points the service code at a private home, so the pid files written below are the ones it
    // reads.
    qputenv("CLEAT_HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/services-config").toUtf8());
    const QString checked = m_dir.path() + "/services/cleat";
    const QString other = m_dir.path() + "/services/other-cleat";
    QDir().mkpath(m_dir.path() + "/services");
    // Copies of sleep give two running processes whose executables differ only by path.
    QVERIFY(QFile::copy("/bin/sleep", checked));
    QVERIFY(QFile::copy("/bin/sleep", other));
    QProcess connector, relay;
    connector.start(checked, {"60"});
    relay.start(other, {"60"});
    QVERIFY(connector.waitForStarted() && relay.waitForStarted());
    auto writePid = [&](const QString& file, qint64 pid) {
        QFile f(home + "/" + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(pid) + "\n");
    };
    writePid("connector.pid", connector.processId());
    writePid("relay.pid", relay.processId());
    QVERIFY(services::relayInstalled());

    // The path contains a .. segment, so matching must resolve it to reach the connector's
    // executable.
    services::stopServicesOf(m_dir.path() + "/services/../services/cleat");
    QVERIFY(connector.waitForFinished(5000));
    // The relay, whose executable is a different file, is still running 300 ms later.
    QVERIFY(!relay.waitForFinished(300));
    QVERIFY(QFile::exists(home + "/connector.pid")); // stopped, not uninstalled
    relay.kill();
    relay.waitForFinished();
    qunsetenv("CLEAT_HOME");
}

void TestConnectorProgram::unitProgramReadsExecStart_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QString>("program");

    // Quoted paths may hold spaces, \" and %% unescape to " and %, and a leading - is dropped;
    // with no ExecStart line there is no program.
    QTest::newRow("quoted, as cleat writes it")
        << QByteArray("[Service]\nExecStart=\"/opt/my apps/cleat\" serve\n") << "/opt/my apps/cleat";
    QTest::newRow("escaped quote and percent")
        << QByteArray("[Service]\nExecStart=\"/tmp/a\\\"b%%c/cleat\" relay\n") << "/tmp/a\"b%c/cleat";
    QTest::newRow("bare word with a prefix") << QByteArray("ExecStart=-/usr/libexec/halyard/cleat serve\n")
                                             << "/usr/libexec/halyard/cleat";
    QTest::newRow("no ExecStart") << QByteArray("[Unit]\nDescription=x\n") << "";
}

void TestConnectorProgram::unitProgramReadsExecStart()
{
    QFETCH(QByteArray, unit);
    QFETCH(QString, program);
    // value_or maps no result to an empty string, matching the no ExecStart row.
    QCOMPARE(services::unitProgram(unit).value_or(QString()), program);
}

QTEST_MAIN(TestConnectorProgram)
#include "test_connector_program.moc"
