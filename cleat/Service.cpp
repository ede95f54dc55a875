/*
 * Implements `cleat service` and `cleat up`, which start, stop, repair and remove two background
 * daemons: the connector, which is this program run with `serve`, and the local relay, run with
 * `relay`. Each daemon is described by a Daemon record holding its verb, pid file, systemd unit,
 * log and two probes. runService uses systemd user units when a user manager runs or
 * CLEAT_SERVICE_MODE forces it, and a pid-file scheme otherwise; both classes expose the same
 * install, restart, uninstall and repair calls, and dispatch routes a verb to them. Started
 * processes are detached, run in the home directory, log there, and are polled until they answer
 * or die. runUp starts a one-off connector tracked by serve.pid, which installing the connector
 * service stops first.
 */
#include "Service.h"

#include "Commands.h"
#include "Home.h"
#include "MeshFiles.h"
#include "RelayBroker.h"
#include "Server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/socket.h>

namespace cleat {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// kStartTimeout bounds how long awaitStart polls a fresh process, and kPollEvery is the sleep
// between polls, so a start gets about 200 probes (10 s / 50 ms).
constexpr auto kStartTimeout = 10s;
constexpr auto kPollEvery = 50ms;
// A log larger than 1 MiB (1 << 20 bytes) is deleted, not trimmed, before the next start, so that
// start begins a fresh log.
constexpr qint64 kMaxLogBytes = 1 << 20;

struct Endpoint {
    std::string host;
    int port = 0;
};

// Splits at the last colon, so "[::1]:7717" gives host "::1" and port 7717. No colon, a colon at
// index 0, a non-numeric port, port 0 or above 65535, or an empty host (as in "[]:80") all give
// nullopt.
std::optional<Endpoint> parseAddr(const QString& addr)
{
    const int colon = addr.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = addr.left(colon);
    // Brackets are stripped only as an enclosing pair; "[::1" is kept as it is.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = addr.mid(colon + 1).toInt(&ok);
    if (!ok || port <= 0 || port > 65535 || host.isEmpty())
        return std::nullopt;
    return Endpoint{host.toStdString(), port};
}

// HTTP status of a short GET, 0 when nothing answered.
int httpGet(const Endpoint& at, const char* path, const QString& token = {}, std::string* body = nullptr)
{
    // A 300 ms connection timeout and a 2 s read timeout keep each probe short, so polling loops
    // and runUp's checks cannot hang on an address that accepts connections but never replies.
    httplib::Client client(at.host, at.port);
    client.set_connection_timeout(0, 300'000);
    client.set_read_timeout(2, 0);
    httplib::Headers headers;
    if (!token.isEmpty())
        headers.emplace("X-Cleat", token.toStdString());
    const auto res = client.Get(path, headers);
    // A refused connection or a timeout gives no result and is reported as 0, which callers tell
    // apart from any real HTTP status.
    if (!res)
        return 0;
    if (body)
        *body = res->body;
    return res->status;
}

// Only an MQTT broker counts: another program on the port is not mistaken for it.
bool relayAnswers() { return brokerAnswers(QString::fromLatin1(kRelayHost), kRelayPort); }

// Formats kRelayHost and kRelayPort for messages only.
QString relayUrl() { return QStringLiteral("http://%1:%2").arg(QLatin1String(kRelayHost)).arg(kRelayPort); }

// --- processes ---------------------------------------------------------------

QByteArray readProc(qint64 pid, const char* name)
{
    // Reads a Linux /proc entry for the pid. A vanished or unreadable entry gives an empty array,
    // which the callers below treat as not alive or not ours.
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Running, not a zombie waiting to be reaped.
bool isAlive(qint64 pid)
{
    // Signal 0 only checks that the pid exists and can be signalled. A zombie passes this check
    // too, which is why the stat state is checked next.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    const QByteArray stat = readProc(pid, "stat");
    // The command name in stat is wrapped in parentheses and may itself contain ')' or spaces, so
    // the last ')' is used; the state letter sits two bytes after it, past a space. For example,
    // "123 (cleat) S ..." gives 'S'.
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return false;
    const char state = stat.at(close + 2);
    return state != 'Z' && state != 'X';
}

// A pid file may outlive its process and the pid be reused: only a live
// process of this program running `verb` counts as ours.
bool isOurs(qint64 pid, const char* verb)
{
    if (!isAlive(pid))
        return false;
    // cmdline is NUL-separated: argv[0], then the verb. Only the file name of argv[0] is compared,
    // so a copy of the program under the same name in another directory counts, while a process of
    // this program running a different verb does not.
    const QList<QByteArray> argv = readProc(pid, "cmdline").split('\0');
    return argv.size() >= 2 && argv.at(1) == verb
        && QFileInfo(QFile::decodeName(argv.at(0))).fileName()
               == QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// A missing or unreadable pid file, or text that is not a number, gives 0, which isAlive rejects.
qint64 readPid(const QString& file)
{
    QFile f(homePath(file));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed().toLongLong() : 0;
}

// done() is checked before each sleep, so a condition that is already true returns at once. The
// limit can be overshot by one poll interval plus the time done() takes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(kPollEvery);
    }
    return true;
}

// SIGTERM, then SIGKILL for a process that ignores it.
bool stopProcess(qint64 pid, const char* verb)
{
    // Returns false without sending anything when the pid is not a live instance of this program
    // running `verb`, so a stale pid file never leads to signalling an unrelated process. A true
    // result means a signal was sent, not that the process is gone: after SIGKILL it waits up to 2
    // s more and returns true either way.
    if (!isOurs(pid, verb))
        return false;
    ::kill(pid_t(pid), SIGTERM);
    if (!waitFor([&] { return !isAlive(pid); }, 3s)) {
        ::kill(pid_t(pid), SIGKILL);
        waitFor([&] { return !isAlive(pid); }, 2s);
    }
    return true;
}

// Reads at most the last 4096 bytes, so the seek may land mid-line. Only the last non-empty line
// is kept, and its "cleat: " prefix (7 characters) is dropped so the line reads as a reason.
QString lastLogLine(const QString& log)
{
    QFile f(homePath(log));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    if (f.size() > 4096)
        f.seek(f.size() - 4096);
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
    if (line.startsWith(QLatin1String("cleat: ")))
        line = line.mid(7);
    return line;
}

// Starts this program with `verb` in its own session, output appended to a
// log in the home; returns the pid or 0.
qint64 startDetached(const char* verb, const QStringList& extra, const QString& log, QString* error)
{
    const QString logPath = homePath(log);
    if (QFileInfo(logPath).size() > kMaxLogBytes)
        QFile::remove(logPath);
    // The child runs this program with `verb` first, the home as its working directory, stdin from
    // the null device, and both stdout and stderr appended to the same log.
    QProcess p;
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments(QStringList{QLatin1String(verb)} + extra);
    p.setWorkingDirectory(homeDir());
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(logPath, QIODevice::Append);
    p.setStandardErrorFile(logPath, QIODevice::Append);
    qint64 pid = 0;
    // A pid of 0 or less counts as a failure even if startDetached reported success, because
    // callers use 0 to mean no process.
    if (!p.startDetached(&pid) || pid <= 0) {
        *error = QStringLiteral("could not start %1: %2").arg(p.program(), p.errorString());
        return 0;
    }
    return pid;
}

// --- what runs in the background ----------------------------------------------

struct Daemon {
    // verb is both the first argument the process starts with and the argument isOurs matches in
    // its cmdline; what names the daemon in messages.
    const char* verb;
    QString what;
    // pidFile and log are names relative to the home directory; unit is the file name of the
    // systemd user unit.
    QString pidFile;
    QString unit;
    QString log;
    std::function<bool()> answers;  // this daemon (or an equal one) is serving
    std::function<bool()> expected; // should run even without a pid file or unit
};

QString connectorUrl() { return QStringLiteral("http://") + localAddr(); }

// Only a 200 for /api/status sent with our token counts. A localAddr that cannot be parsed counts
// as not answering.
bool connectorAnswers()
{
    const auto at = parseAddr(localAddr());
    return at && httpGet(*at, "/api/status", ensureToken()) == 200;
}

// Anything at all listening there, even with another token.
bool connectorAddrTaken()
{
    // Any HTTP status counts as taken, for example a 401 or 404 from a server with another token;
    // only a missing answer leaves the address free.
    const auto at = parseAddr(localAddr());
    return at && httpGet(*at, "/api/status", ensureToken()) != 0;
}

// Function-local statics give each Daemon a single address. install and start compare against that
// address with &d == &connector() to run steps meant only for the connector. The connector is
// expected whenever a mesh exists.
const Daemon& connector()
{
    static const Daemon d{
        "serve",
        QStringLiteral("connector"),
        QStringLiteral("connector.pid"),
        QStringLiteral("dev.cleat.connector.service"),
        QStringLiteral("connector.log"),
        connectorAnswers,
        meshExists,
    };
    return d;
}

// The relay is expected only when a stored mesh exists and that mesh asks for a local relay.
const Daemon& relay()
{
    static const Daemon d{
        "relay",
        QStringLiteral("local relay"),
        QStringLiteral("relay.pid"),
        QStringLiteral("dev.cleat.relay.service"),
        QStringLiteral("relay.log"),
        relayAnswers,
        [] {
            const auto mesh = readMesh();
            return mesh && mesh->localRelay;
        },
    };
    return d;
}

// Waits for a freshly started process to answer; on failure it is stopped
// and the error says why, from its own last words when it died.
bool awaitStart(const Daemon& d, qint64 pid, QString* error)
{
    // died holds the result of the most recent liveness check. The probe runs first, so a process
    // that answers ends the wait as a success.
    bool died = false;
    const bool up = waitFor(
        [&] {
            if (d.answers())
                return true;
            died = !isAlive(pid);
            return died;
        },
        kStartTimeout);
    // Both an answer and a death end the wait with up true, so died tells the two apart; up false
    // means the limit ran out.
    if (up && !died)
        return true;
    // A process that died gives the last line of its log as the reason. One that is alive but
    // still silent after the timeout is killed, and the message points to its log. Callers handle
    // the pid file.
    if (died) {
        const QString why = lastLogLine(d.log);
        *error = QStringLiteral("the %1 stopped right after starting").arg(d.what)
            + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    } else {
        ::kill(pid_t(pid), SIGKILL);
        *error = QStringLiteral("the %1 did not answer within %2 seconds (log: %3)")
                     .arg(d.what)
                     .arg(std::chrono::seconds(kStartTimeout).count())
                     .arg(homePath(d.log));
    }
    return false;
}

// A connector started by `cleat up` would hold the address the service needs.
void stopUpConnector()
{
    // Only a process still running `serve` under this program is signalled, but serve.pid is
    // removed in every case.
    const QString file = QStringLiteral("serve.pid");
    stopProcess(readPid(file), "serve");
    QFile::remove(homePath(file));
}

// --- pid-file mode ----------------------------------------------------------

class PidFileServices {
public:
    // Any instance recorded in the pid file is stopped first, so install also works as a restart.
    // For the connector, a `cleat up` instance is stopped as well, and any listener still on the
    // address then aborts the install. For the relay, an answering broker is accepted as it is,
    // even one started elsewhere, and no pid file is written.
    int install(const Daemon& d, const QString& done)
    {
        stopProcess(readPid(d.pidFile), d.verb);
        QFile::remove(homePath(d.pidFile));
        if (&d == &connector()) {
            stopUpConnector();
            if (connectorAddrTaken())
                return fail(QStringLiteral("another program already answers at %1; stop it first").arg(connectorUrl()));
        } else if (d.answers()) {
            say(QStringLiteral("A local relay already answers at %1.").arg(relayUrl()));
            return 0;
        }
        QString error;
        if (!start(d, &error))
            return fail(error);
        say(done);
        return 0;
    }

    int restart(const Daemon& d)
    {
        // The pid file is the only marker of an installed service, so a pid file naming a dead
        // process still counts as installed.
        if (!QFile::exists(homePath(d.pidFile)))
            return fail(QStringLiteral("the %1 service is not installed; run cleat service install first").arg(d.what));
        return install(d, QStringLiteral("Restarted the %1.").arg(d.what));
    }

    int uninstall(const Daemon& d)
    {
        // The message reflects only whether the pid file existed. Stopping is attempted either way
        // and skipped quietly when the pid is not ours.
        const bool had = QFile::exists(homePath(d.pidFile));
        stopProcess(readPid(d.pidFile), d.verb);
        QFile::remove(homePath(d.pidFile));
        say(had ? QStringLiteral("Stopped and removed the %1 service.").arg(d.what)
                : QStringLiteral("The %1 service was not installed.").arg(d.what));
        return 0;
    }

    // Silent unless it had to start something.
    int repair(const Daemon& d)
    {
        // There is nothing to repair when there is no pid file and the mesh does not call for this
        // daemon.
        if (!QFile::exists(homePath(d.pidFile)) && !d.expected())
            return 0;
        // A live recorded process, or anything answering the daemon's probe, leaves things as they
        // are; otherwise a new process is started and the pid file is rewritten.
        if (isOurs(readPid(d.pidFile), d.verb) || d.answers())
            return 0;
        QString error;
        if (!start(d, &error))
            return fail(error);
        say(QStringLiteral("Restarted the %1, which was not running.").arg(d.what));
        return 0;
    }

private:
    bool start(const Daemon& d, QString* error)
    {
        if (&d == &connector())
            ensureToken(); // before the connector starts, so both read the same token
        const qint64 pid = startDetached(d.verb, {}, d.log, error);
        if (!pid)
            return false;
        // If the pid file cannot be written, the new process is sent SIGTERM and the start fails,
        // rather than leaving the process running untracked.
        if (!writeFileAtomic(homePath(d.pidFile), QByteArray::number(pid) + '\n', error)) {
            ::kill(pid_t(pid), SIGTERM);
            return false;
        }
        if (awaitStart(d, pid, error))
            return true;
        // By this point awaitStart has either killed the process or seen it die, so only the pid
        // file is left to remove.
        QFile::remove(homePath(d.pidFile));
        return false;
    }
};

// --- systemd user units -------------------------------------------------------

struct Ran {
    // code -1 covers any failure to start or finish systemctl as well as an abnormal exit. output
    // holds stdout and stderr merged and trimmed.
    int code = -1;
    QString output;
};

// Always passes --user. It waits up to 5 s for systemctl to start and 30 s for it to finish, and
// kills a call that hangs.
Ran systemctl(const QStringList& args)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (exe.isEmpty())
        return {-1, QStringLiteral("systemctl is not installed")};
    QProcess p;
    p.setProgram(exe);
    p.setArguments(QStringList{QStringLiteral("--user")} + args);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForStarted(5000))
        return {-1, p.errorString()};
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(1000);
        return {-1, QStringLiteral("systemctl did not finish")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll()).trimmed()};
}

bool userManagerRuns()
{
    // Without /run/systemd/system the machine was not booted with systemd, so systemctl is not
    // asked at all.
    if (!QFileInfo::exists(QStringLiteral("/run/systemd/system")))
        return false;
    const Ran r = systemctl({QStringLiteral("is-system-running")});
    // A manager with one failed unit reports "degraded" and exits non-zero,
    // yet it runs units fine.
    return r.code == 0 || r.output == QLatin1String("degraded") || r.output == QLatin1String("starting");
}

bool useSystemd()
{
    // A value of "pidfile" or "systemd" overrides detection; any other value, or none, falls back
    // to checking the user manager.
    const QString forced = qEnvironmentVariable("CLEAT_SERVICE_MODE");
    if (forced == QLatin1String("pidfile"))
        return false;
    if (forced == QLatin1String("systemd"))
        return true;
    return userManagerRuns();
}

// Quoted for a unit file, so spaces, quotes, '%' and '$' in a path stay literal.
QString unitQuote(const QString& s)
{
    // A backslash or double quote gets a preceding backslash, '%' and '$' are doubled, and a
    // newline becomes the two characters \n. For example, /opt/a b%c becomes "/opt/a b%%c".
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        if (c == QLatin1Char('$'))
            out += QLatin1Char('$');
        if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
            continue;
        }
        out += c;
    }
    return out + QLatin1Char('"');
}

class SystemdServices {
public:
    int install(const Daemon& d, const QString& done)
    {
        // Each systemctl step runs only if the one before it succeeded, and error_ holds the
        // message of the first failure. Unlike pid-file mode, nothing checks for another listener
        // or an already answering relay.
        if (&d == &connector())
            stopUpConnector();
        if (!writeUnit(d) || !run({QStringLiteral("daemon-reload")}) || !run({QStringLiteral("enable"), d.unit})
            || !run({QStringLiteral("restart"), d.unit}))
            return fail(error_);
        say(done);
        return 0;
    }

    int restart(const Daemon& d)
    {
        // Only the presence of the unit file is checked; whether the unit is enabled or running is
        // left to systemctl.
        if (!QFile::exists(unitPath(d)))
            return fail(QStringLiteral("%1 is not installed; run cleat service install first").arg(d.unit));
        if (!run({QStringLiteral("restart"), d.unit}))
            return fail(error_);
        say(QStringLiteral("Restarted %1.").arg(d.unit));
        return 0;
    }

    int uninstall(const Daemon& d)
    {
        if (!QFile::exists(unitPath(d))) {
            say(QStringLiteral("%1 was not installed.").arg(d.unit));
            return 0;
        }
        // A unit that is already stopped or disabled is no reason to keep its file.
        systemctl({QStringLiteral("disable"), QStringLiteral("--now"), d.unit});
        if (!QFile::remove(unitPath(d)))
            return fail(QStringLiteral("could not remove %1").arg(unitPath(d)));
        // A failed daemon-reload here does not change the result, because the unit file is already
        // gone.
        run({QStringLiteral("daemon-reload")});
        say(QStringLiteral("Stopped and removed %1.").arg(d.unit));
        return 0;
    }

    int repair(const Daemon& d)
    {
        // The unit file is compared byte for byte with unitText, which changes when the program
        // path or CLEAT_HOME changes. A missing or outdated file is rewritten, reloaded, enabled
        // and restarted.
        const bool present = QFile::exists(unitPath(d));
        if (!present && !d.expected())
            return 0;
        if (!present || readUnit(d) != unitText(d)) {
            if (!writeUnit(d) || !run({QStringLiteral("daemon-reload")}) || !run({QStringLiteral("enable"), d.unit})
                || !run({QStringLiteral("restart"), d.unit}))
                return fail(error_);
            say(QStringLiteral("Rewrote %1 and restarted it.").arg(d.unit));
            return 0;
        }
        // A current unit is left alone when systemd reports it active or its probe answers;
        // otherwise it is only restarted.
        if (systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), d.unit}).code == 0 || d.answers())
            return 0;
        if (!run({QStringLiteral("restart"), d.unit}))
            return fail(error_);
        say(QStringLiteral("Restarted %1, which was not running.").arg(d.unit));
        return 0;
    }

private:
    static QString unitDir()
    {
        // This is the systemd/user directory inside the writable config location, which is
        // ~/.config unless XDG settings change it.
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
    }
    static QString unitPath(const Daemon& d) { return unitDir() + QLatin1Char('/') + d.unit; }

    // The output depends only on the program path, the verb and the home setting, so repair and
    // writeUnit can compare it byte for byte with the file on disk.
    static QByteArray unitText(const Daemon& d)
    {
        QString text = QStringLiteral("[Unit]\nDescription=cleat %1\n\n[Service]\n").arg(d.what);
        text += QStringLiteral("ExecStart=%1 %2\n")
                    .arg(unitQuote(QCoreApplication::applicationFilePath()), QLatin1String(d.verb));
        // A custom home must reach the service, which does not inherit our environment.
        if (qEnvironmentVariableIsSet("CLEAT_HOME"))
            text += QStringLiteral("Environment=%1\n").arg(unitQuote(QStringLiteral("CLEAT_HOME=") + homeDir()));
        // With Restart=on-failure and RestartSec=2, systemd restarts a crashed daemon after 2 s
        // but not one that exits cleanly. WantedBy=default.target makes an enabled unit start with
        // the user session.
        text += QStringLiteral("Restart=on-failure\nRestartSec=2\n\n[Install]\nWantedBy=default.target\n");
        return text.toUtf8();
    }

    static QByteArray readUnit(const Daemon& d)
    {
        QFile f(unitPath(d));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    bool writeUnit(const Daemon& d)
    {
        // A file that already matches is not rewritten, so its modification time stays the same.
        if (readUnit(d) == unitText(d))
            return true;
        QDir().mkpath(unitDir());
        QString why;
        if (writeFileAtomic(unitPath(d), unitText(d), &why))
            return true;
        error_ = QStringLiteral("could not write %1: %2").arg(unitPath(d), why);
        return false;
    }

    bool run(const QStringList& args)
    {
        const Ran r = systemctl(args);
        if (r.code == 0)
            return true;
        // Only the first line of systemctl's output is kept, appended after the failed arguments
        // in the error text.
        const QString first = r.output.section(QLatin1Char('\n'), 0, 0);
        error_ = QStringLiteral("systemctl --user %1 failed%2")
                     .arg(args.join(QLatin1Char(' ')), first.isEmpty() ? QString() : QStringLiteral(": ") + first);
        return false;
    }

    QString error_;
};

// Templated on the two service classes, which share no base class but offer the same four calls.
// Any verb not matched below is treated as repair, which holds because runService passes on only
// its known verbs.
template <typename Services>
int dispatch(Services& s, const QString& verb)
{
    if (verb == QLatin1String("install"))
        return s.install(connector(), QStringLiteral("Installed and started the connector service (%1).").arg(connectorUrl()));
    if (verb == QLatin1String("restart"))
        return s.restart(connector());
    if (verb == QLatin1String("uninstall"))
        return s.uninstall(connector());
    if (verb == QLatin1String("install-relay"))
        return s.install(relay(), QStringLiteral("Installed and started the local relay (%1).").arg(relayUrl()));
    if (verb == QLatin1String("uninstall-relay"))
        return s.uninstall(relay());
    // repair: the relay first, since the connector talks to it.
    const int relayStatus = s.repair(relay());
    const int connectorStatus = s.repair(connector());
    // When both repairs fail, the relay's status wins; the connector is still repaired even if the
    // relay's repair failed.
    return relayStatus ? relayStatus : connectorStatus;
}

const QString kServiceUsage =
    QStringLiteral("usage: cleat service install|restart|repair|uninstall|install-relay|uninstall-relay");

} // namespace

int runService(const QStringList& args)
{
    static const QStringList verbs{
        QStringLiteral("install"),   QStringLiteral("restart"),       QStringLiteral("repair"),
        QStringLiteral("uninstall"), QStringLiteral("install-relay"), QStringLiteral("uninstall-relay"),
    };
    // Exactly one argument from the verb list is accepted, and the mode is chosen once per call.
    if (args.size() != 1 || !verbs.contains(args.first()))
        return fail(kServiceUsage);
    if (useSystemd()) {
        SystemdServices s;
        return dispatch(s, args.first());
    }
    PidFileServices s;
    return dispatch(s, args.first());
}

int runUp(const QStringList& args)
{
    const QString usage = QStringLiteral("usage: cleat up [--demo | --scenario FILE] [--addr HOST:PORT]");
    bool demo = false;
    QString scenario;
    QString addr;
    // --scenario and --addr each take the next argument, and a repeated flag overrides the earlier
    // value. Any other argument, or a flag with no value after it, prints the usage.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--demo")) {
            demo = true;
        } else if ((a == QLatin1String("--scenario") || a == QLatin1String("--addr")) && i + 1 < args.size()) {
            (a == QLatin1String("--addr") ? addr : scenario) = args.at(++i);
        } else {
            return fail(usage);
        }
    }
    if (demo && !scenario.isEmpty())
        return fail(QStringLiteral("choose either --demo or --scenario, not both"));

    QStringList serveArgs;
    if (demo)
        serveArgs << QStringLiteral("--demo");
    if (!scenario.isEmpty()) {
        const QFileInfo file(scenario);
        if (!file.isFile())
            return fail(QStringLiteral("there is no scenario file at %1").arg(scenario));
        // The server runs from the home, so a relative path would point elsewhere.
        serveArgs << QStringLiteral("--scenario") << file.absoluteFilePath();
    }
    // Without --addr the server is given no address flag, while the probe and messages use
    // localAddr().
    if (!addr.isEmpty())
        serveArgs << QStringLiteral("--addr") << addr;
    else
        addr = localAddr();
    const auto at = parseAddr(addr);
    if (!at)
        return fail(QStringLiteral("\"%1\" is not an address of the form HOST:PORT").arg(addr));

    const QString url = QStringLiteral("http://") + addr;
    const QString token = ensureToken();
    // A 200 with our token means a connector is already up, any other status means another server
    // holds the address, and 0 means the address is free.
    const int before = httpGet(*at, "/api/status", token);
    if (before == 200) {
        say(QStringLiteral("A connector already answers at %1.").arg(url));
        return 0;
    }
    if (before != 0)
        return fail(QStringLiteral("another program answers at %1 (HTTP status %2); choose another address with --addr")
                        .arg(url, QString::number(before)));

    QString error;
    const qint64 pid = startDetached("serve", serveArgs, QStringLiteral("serve.log"), &error);
    if (!pid)
        return fail(error);
    // serve.pid is the file stopUpConnector later reads to stop this instance before the connector
    // service is installed.
    writeFileAtomic(homePath(QStringLiteral("serve.pid")), QByteArray::number(pid) + '\n');
    // A copy of the connector record gets this instance's log and a probe of the chosen address,
    // so awaitStart waits on the right address and reports from serve.log. The lambda captures at
    // and token by reference, which holds because awaitStart returns before they go out of scope.
    Daemon d = connector();
    d.log = QStringLiteral("serve.log");
    d.answers = [&] { return httpGet(*at, "/api/status", token) == 200; };
    if (!awaitStart(d, pid, &error)) {
        QFile::remove(homePath(QStringLiteral("serve.pid")));
        return fail(error);
    }
    say(QStringLiteral("The connector runs at %1 (pid %2).").arg(url, QString::number(pid)));
    return 0;
}

} // namespace cleat
