// Background processes of the connector: `cleat up`, the connector and relay
// services with pid files, and the systemd units (against a stand-in
// systemctl that records what it was asked to do).

#include "CleatProcess.h"

#include <QTcpServer>
#include <QtTest>

#include <csignal>

using cleattest::CleatProcess;
using cleattest::CliRun;

namespace {

QString text(const CliRun& r) { return QString::fromUtf8(r.output).trimmed(); }

// A missing or unreadable file reads as empty, which pid() turns into 0.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failing QVERIFY here returns only from this helper, so the calling test carries on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Gone or a zombie: either way no longer serving.
bool processGone(qint64 pid)
{
    // The state letter sits two characters after the last ')' of the command name. For "1234
    // (cleat) Z …", close is the index of ')' and Z is at close + 2; using the last ')' copes with
    // names containing parentheses.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return stat.isEmpty() || (close > 0 && close + 2 < stat.size() && stat.at(close + 2) == 'Z');
}

// Polls every 20 ms until done returns true, or returns false once more than ms milliseconds (5 s
// by default) have passed.
bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// What an anonymous MQTT client hears from 127.0.0.1:port.
QByteArray anonymousSubscribe(int port)
{
    // mosquitto_sub subscribes to one topic with -E to exit once subscribed and -W 3 as a 3 s
    // timeout; merged channels capture its error text.
    QProcess sub;
    sub.setProcessChannelMode(QProcess::MergedChannels);
    sub.start(QStringLiteral("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "t", "-E", "-W", "3"});
    sub.waitForFinished(10000);
    return sub.readAll();
}

// Returns 0 when no HTTP response came, for instance when nothing listens; the 300 ms connect and
// 2 s read timeouts make a dead port fail fast.
int getStatus(const std::string& host, int port, const char* path, const std::string& token, std::string* body = nullptr)
{
    httplib::Client c(host, port);
    c.set_connection_timeout(0, 300'000);
    c.set_read_timeout(2, 0);
    const auto res = c.Get(path, httplib::Headers{{"X-Cleat", token}});
    if (res && body)
        *body = res->body;
    return res ? res->status : 0;
}

bool portFree(quint16 port)
{
    QTcpServer s;
    return s.listen(QHostAddress(QStringLiteral("127.0.0.1")), port);
}

// A private home whose connector listens on a free port; whatever a test
// started there is stopped when it ends.
struct ServiceHome {
    CleatProcess cleat;
    // The port is picked before the constructor writes settings.json, so the connector and the
    // tests agree on it.
    quint16 port = cleattest::freePort();

    // mode goes into CLEAT_SERVICE_MODE; pidfile is the default, and systemd is used together with
    // FakeSystemd.
    explicit ServiceHome(const QString& mode = QStringLiteral("pidfile"))
    {
        cleat.setEnv(QStringLiteral("CLEAT_SERVICE_MODE"), mode);
        writeFile(cleat.homeFile(QStringLiteral("settings.json")),
                  QStringLiteral("{\"local_addr\": \"127.0.0.1:%1\"}").arg(port).toUtf8());
    }
    // Uninstall runs only for services whose pid file remains, and a live process recorded in
    // serve.pid by up is killed with SIGKILL.
    ~ServiceHome()
    {
        if (QFile::exists(cleat.homeFile(QStringLiteral("connector.pid"))))
            cleat.runCli({QStringLiteral("service"), QStringLiteral("uninstall")});
        if (QFile::exists(cleat.homeFile(QStringLiteral("relay.pid"))))
            cleat.runCli({QStringLiteral("service"), QStringLiteral("uninstall-relay")});
        if (const qint64 up = pid(QStringLiteral("serve.pid")); up > 0 && !processGone(up))
            ::kill(pid_t(up), SIGKILL);
    }

    // Returns 0 when the file is missing or its content doesn't parse as a number.
    qint64 pid(const QString& file) const { return readAll(cleat.homeFile(file)).trimmed().toLongLong(); }
    int status() const { return getStatus("127.0.0.1", port, "/api/status", cleat.token()); }
    CliRun service(const char* verb) const { return cleat.runCli({QStringLiteral("service"), QLatin1String(verb)}); }
};

} // namespace

class TestService : public QObject {
    Q_OBJECT

private slots:
    void connectorServiceLifecycle();
    void upReturnsOnceTheConnectorAnswers();
    void localRelay();
    void relayRefusesAPortHeldByAnotherProgram();
    void secondServeOnAServedPortFails();
    void systemdRepair_data();
    void systemdRepair();
    void systemdInstallAndUninstall();
    void systemctlFailureIsOneLine();
};

void TestService::connectorServiceLifecycle()
{
    // Walks install, a silent repair, a repair after the connector is killed, restart and
    // uninstall, checking the pid file and status at each step.
    ServiceHome h;
    CliRun r = h.service("install");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    const qint64 first = h.pid(QStringLiteral("connector.pid"));
    QVERIFY(first > 0);
    QCOMPARE(h.status(), 200);

    r = h.service("repair");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QCOMPARE(text(r), QString());

    // Killing the connector makes the next repair start a new one and report it on a single line.
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QVERIFY(waitUntil([&] { return processGone(first); }));
    r = h.service("repair");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY2(!text(r).isEmpty() && !text(r).contains(QLatin1Char('\n')), r.output.constData());
    const qint64 second = h.pid(QStringLiteral("connector.pid"));
    QVERIFY(second > 0 && second != first);
    QCOMPARE(h.status(), 200);

    r = h.service("restart");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    // restart must have stopped the old process by the time the command returns.
    QVERIFY(processGone(second));
    QCOMPARE(h.status(), 200);
    const qint64 third = h.pid(QStringLiteral("connector.pid"));

    r = h.service("uninstall");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY(processGone(third));
    QVERIFY(!QFile::exists(h.cleat.homeFile(QStringLiteral("connector.pid"))));
    // After uninstall nothing answers on the port, so getStatus returns 0.
    QCOMPARE(h.status(), 0);
}

void TestService::upReturnsOnceTheConnectorAnswers()
{
    ServiceHome h;
    const QString scenario = h.cleat.homeFile(QStringLiteral("small.json"));
    // A one-machine, one-agent scenario written into the home for up to serve.
    writeFile(scenario, R"({"machines": [{"id": "m1", "name": "box"}], "agents": [{"id": "a1", "status": "working"}]})");

    // The answer must be there the moment `up` returns, without any polling here.
    CliRun r = h.cleat.runCli({QStringLiteral("up"), QStringLiteral("--scenario"), scenario});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QCOMPARE(h.status(), 200);
    const qint64 pid = h.pid(QStringLiteral("serve.pid"));
    QVERIFY(pid > 0 && !processGone(pid));

    // A second up with different arguments must find the running connector, say so, and leave
    // serve.pid unchanged.
    r = h.cleat.runCli({QStringLiteral("up"), QStringLiteral("--demo")});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY2(text(r).contains(QStringLiteral("already answers")), r.output.constData());
    QCOMPARE(h.pid(QStringLiteral("serve.pid")), pid);
}

void TestService::localRelay()
{
    if (!portFree(7718))
        QSKIP("127.0.0.1:7718 is in use on this machine");
    ServiceHome h;
    CliRun r = h.service("install-relay");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    // A Mosquitto broker, closed to clients without a login.
    const QByteArray heard = anonymousSubscribe(7718);
    QVERIFY2(heard.contains("not authorised"), heard.constData());
    const qint64 pid = h.pid(QStringLiteral("relay.pid"));

    // Another home finds the machine's relay already there.
    ServiceHome other;
    // The second home must not start a second broker or write its own relay.pid.
    r = other.service("install-relay");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY2(text(r).contains(QStringLiteral("already answers")), r.output.constData());
    QVERIFY(!QFile::exists(other.cleat.homeFile(QStringLiteral("relay.pid"))));

    r = h.service("uninstall-relay");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY(processGone(pid));
    // Uninstalling the relay must free 7718 again.
    QVERIFY(portFree(7718));
}

void TestService::relayRefusesAPortHeldByAnotherProgram()
{
    if (!portFree(7718))
        QSKIP("127.0.0.1:7718 is in use on this machine");
    httplib::Server squatter;
    // SO_REUSEADDR lets this bind succeed while earlier connections on 7718 still linger in
    // TIME_WAIT.
    squatter.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    squatter.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    QVERIFY(squatter.bind_to_port("127.0.0.1", 7718));
    // The server loop runs on its own thread while the CLI runs on this one.
    std::thread serving([&] { squatter.listen_after_bind(); });
    while (!squatter.is_running()) // stop() is a no-op until the loop runs
        std::this_thread::yield();

    ServiceHome h;
    const CliRun r = h.service("install-relay");
    // Stopping and joining before any assertion matters: a failing QCOMPARE returns early, and a
    // joinable std::thread destroyed that way terminates the program.
    squatter.stop();
    serving.join();
    QCOMPARE(r.exitCode, 1);
    // The error must be a single line prefixed "cleat: " and name the port.
    QVERIFY2(r.output.startsWith("cleat: ") && r.output.count('\n') == 1, r.output.constData());
    QVERIFY2(text(r).contains(QStringLiteral("7718")), r.output.constData());
    QVERIFY(!QFile::exists(h.cleat.homeFile(QStringLiteral("relay.pid"))));
}

void TestService::secondServeOnAServedPortFails()
{
    CleatProcess first;
    QVERIFY2(first.start(), first.output().constData());
    const QString addr = QStringLiteral("127.0.0.1:%1").arg(first.port());

    // Another home, so only the port is shared; the second must not start
    // answering some of the first one's connections.
    CleatProcess second;
    // The second serve gets 10 s to exit with code 1 and a one-line error naming the address,
    // while the first keeps answering.
    const CliRun r
        = second.runCli({QStringLiteral("serve"), QStringLiteral("--demo"), QStringLiteral("--addr"), addr}, 10000);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.output.startsWith("cleat: ") && r.output.count('\n') == 1, r.output.constData());
    QVERIFY2(text(r).contains(addr), r.output.constData());
    QVERIFY(first.running());
    QCOMPARE(first.get("/api/status").status, 200);
}

namespace {

// A systemctl that logs its arguments, reports units as active unless a
// "down" file exists, and fails the subcommand named in FAKE_SYSTEMCTL_FAIL.
struct FakeSystemd {
    // The log, the down marker, the script and the unit directory all live in this temporary
    // directory, which is removed with the struct.
    QTemporaryDir dir;
    QString log() const { return dir.filePath(QStringLiteral("calls.log")); }
    QString down() const { return dir.filePath(QStringLiteral("down")); }
    QString unitDir() const { return dir.filePath(QStringLiteral("config/systemd/user")); }
    QString unit(const char* name) const { return unitDir() + QLatin1Char('/') + QLatin1String(name); }
    // Each log line holds one invocation's arguments, such as "--user restart
    // dev.cleat.connector.service".
    QStringList calls() const
    {
        return QString::fromUtf8(readAll(log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void attach(CleatProcess& cleat)
    {
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        const QString script = dir.filePath(QStringLiteral("bin/systemctl"));
        // $2 is the subcommand because the CLI passes --user first; is-active exits 3, systemctl's
        // code for an inactive unit, whenever the down file exists.
        writeFile(script, QStringLiteral("#!/bin/sh\n"
                                         "echo \"$*\" >> '%1'\n"
                                         "[ \"$2\" = \"$FAKE_SYSTEMCTL_FAIL\" ] && { echo \"Failed to $2: denied\"; exit 1; }\n"
                                         "[ \"$2\" = is-active ] && [ -e '%2' ] && exit 3\n"
                                         "exit 0\n")
                              .arg(log(), down())
                              .toUtf8());
        // Owner read, write and execute, so the PATH lookup can run the script.
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Prepending the script's directory makes it win over any real systemctl on PATH.
        cleat.setEnv(QStringLiteral("PATH"), dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        // Moving XDG_CONFIG_HOME puts the user unit directory, config/systemd/user, inside the
        // temporary directory.
        cleat.setEnv(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    }
};

} // namespace

// Each row names a damage, the text repair must start with, and the unit it must restart; the
// healthy row expects silence and no connector restart.
void TestService::systemdRepair_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("says"); // empty: repair stays silent
    QTest::addColumn<QString>("restarted");

    QTest::newRow("healthy") << "none" << "" << "";
    QTest::newRow("stopped") << "down" << "Restarted dev.cleat.connector.service" << "dev.cleat.connector.service";
    QTest::newRow("unit of a mesh removed") << "remove" << "Rewrote dev.cleat.connector.service" << "dev.cleat.connector.service";
    QTest::newRow("unit edited") << "edit" << "Rewrote dev.cleat.connector.service" << "dev.cleat.connector.service";
    QTest::newRow("local mesh without its relay") << "local-mesh" << "Rewrote dev.cleat.relay.service"
                                                  << "dev.cleat.relay.service";
}

void TestService::systemdRepair()
{
    QFETCH(QString, damage);
    QFETCH(QString, says);
    QFETCH(QString, restarted);

    ServiceHome h(QStringLiteral("systemd"));
    FakeSystemd systemd;
    systemd.attach(h.cleat);
    CliRun r = h.service("install");
    QVERIFY2(r.exitCode == 0, r.output.constData());

    if (damage == QLatin1String("down"))
        writeFile(systemd.down(), {});
    else if (damage == QLatin1String("remove")) {
        // The mesh is what says a connector belongs here once its unit is gone.
        QCOMPARE(h.cleat.runCli({"init", "--relay", "https://relay.example.net", "--name", "box"}).exitCode, 0);
        QVERIFY(QFile::remove(systemd.unit("dev.cleat.connector.service")));
    }
    else if (damage == QLatin1String("edit"))
        writeFile(systemd.unit("dev.cleat.connector.service"), "[Service]\nExecStart=/old/place/cleat serve\n");
    else if (damage == QLatin1String("local-mesh"))
        QCOMPARE(h.cleat.runCli({"init", "--relay", "http://127.0.0.1:7718", "--name", "box"}).exitCode, 0);
    // The log is cleared so only the calls made by repair are checked.
    QFile::remove(systemd.log());

    r = h.service("repair");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    if (says.isEmpty()) {
        QCOMPARE(text(r), QString());
        QVERIFY(!systemd.calls().contains(QStringLiteral("--user restart dev.cleat.connector.service")));
        return;
    }
    QVERIFY2(text(r).startsWith(says), r.output.constData());
    QVERIFY(systemd.calls().contains(QStringLiteral("--user restart ") + restarted));
    // The restarted unit's file must hold an ExecStart line, so a removed or edited unit was
    // written back.
    QVERIFY(readAll(systemd.unitDir() + QLatin1Char('/') + restarted).contains("ExecStart="));

    // Repaired means the next repair has nothing to do.
    QFile::remove(systemd.down());
    // With the down file gone, a second repair must find nothing to do and print nothing.
    r = h.service("repair");
    QCOMPARE(text(r), QString());
}

void TestService::systemdInstallAndUninstall()
{
    ServiceHome h(QStringLiteral("systemd"));
    FakeSystemd systemd;
    systemd.attach(h.cleat);

    CliRun r = h.service("install");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    const QByteArray unit = readAll(systemd.unit("dev.cleat.connector.service"));
    // The unit must run this build's cleat binary, quoted, with serve, and set CLEAT_HOME to this
    // home.
    QVERIFY2(unit.contains("ExecStart=\"" + QFile::encodeName(cleattest::cleatBin()) + "\" serve\n"), unit.constData());
    QVERIFY2(unit.contains("Environment=\"CLEAT_HOME=" + QFile::encodeName(h.cleat.home()) + "\"\n"), unit.constData());
    // install makes exactly these three calls, in this order: daemon-reload, enable, restart.
    QCOMPARE(systemd.calls(), (QStringList{"--user daemon-reload", "--user enable dev.cleat.connector.service",
                                           "--user restart dev.cleat.connector.service"}));

    r = h.service("install-relay");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY(readAll(systemd.unit("dev.cleat.relay.service")).contains("\" relay\n"));

    QFile::remove(systemd.log());
    r = h.service("restart");
    QVERIFY2(r.exitCode == 0, r.output.constData());
    // restart touches only the connector unit, even though the relay unit is installed too.
    QCOMPARE(systemd.calls(), QStringList{"--user restart dev.cleat.connector.service"});

    for (const char* verb : {"uninstall", "uninstall-relay"}) {
        r = h.service(verb);
        QVERIFY2(r.exitCode == 0, r.output.constData());
    }
    QVERIFY(!QFile::exists(systemd.unit("dev.cleat.connector.service")));
    QVERIFY(!QFile::exists(systemd.unit("dev.cleat.relay.service")));
    // Relay uninstall disables and stops its unit in one call.
    QVERIFY(systemd.calls().contains(QStringLiteral("--user disable --now dev.cleat.relay.service")));

    r = h.service("restart");
    // Once the connector unit is gone, restart fails with exit code 1.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(text(r).startsWith(QStringLiteral("cleat: dev.cleat.connector.service is not installed")), r.output.constData());
}

void TestService::systemctlFailureIsOneLine()
{
    ServiceHome h(QStringLiteral("systemd"));
    FakeSystemd systemd;
    systemd.attach(h.cleat);
    // The script then fails the enable subcommand; the CLI must fold the script's output into one
    // error line naming the full command.
    h.cleat.setEnv(QStringLiteral("FAKE_SYSTEMCTL_FAIL"), QStringLiteral("enable"));

    const CliRun r = h.service("install");
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(text(r), QStringLiteral("cleat: systemctl --user enable dev.cleat.connector.service failed: Failed to enable: denied"));
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication, since these tests need no GUI.
QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
