#pragma once

// One session for the end-to-end tests that run the real programs: an Xvfb
// display (with xcompmgr or trayer), the private session bus of the run, an
// accessibility bus, our notification server, a connector home with a real
// `cleat serve`, and the real halyard.
//
// Each start… checks that what it opened answers, and otherwise returns false
// with a sentence in error():
//
//   QVERIFY2(m_e2e.startDisplay(), m_e2e.error());
//
// Every program runs in a process group of its own and dies with the test
// program; stop() (and the destructor) ends the groups in reverse order of
// start, so nothing a program started outlives the test either.

#include "E2eSupport.h"

#ifdef HALYARD_NOTIFICATION_SERVER
#include "TestNotificationServer.h"
#endif

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <list>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace halyard::test {

// How E2eFixture::startHalyard runs it.
struct HalyardLaunch {
    QString window = QStringLiteral("Halyard bar"); // waited for unless empty
    QProcessEnvironment env;                         // the fixture's when empty
    QString program;                                 // the built halyard when empty
};

class E2eFixture {
public:
    enum class Extras { None, Compositor, Tray };
    // What a started program's output goes to.
    enum class Output { Discarded, Read, ErrorsForwarded };

    E2eFixture() = default;
    ~E2eFixture() { stop(); }
    E2eFixture(const E2eFixture&) = delete;
    E2eFixture& operator=(const E2eFixture&) = delete;

    // Why the last start… failed.
    const char* error() const { return m_error.constData(); }
    QProcessEnvironment& env() { return m_env; }
    QString dir() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Xvfb on a display of its own, answering X clients.
    bool startDisplay(Extras extras = Extras::Compositor)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return fail(QStringLiteral("Xvfb or xdotool missing (scripts/bootstrap)"));
        int display = 0;
        if (!startXvfb(*track(QStringLiteral("Xvfb"), Output::Read).process, xvfb, display))
            return fail(QStringLiteral("Xvfb did not start a display within 30 s"));
        const QString name = QStringLiteral(":%1").arg(display);
        m_env.insert(QStringLiteral("DISPLAY"), name);
        if (exec(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).out != QLatin1String("1600 1000"))
            return fail(QStringLiteral("the display %1 does not answer X clients").arg(name));
        if (extras == Extras::Compositor) {
            QProcess* compositor = spawn(QStringLiteral("xcompmgr"), {});
            if (!compositor)
                return false;
            // It gives up at once when it cannot compose this display.
            exec(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
            if (compositor->state() != QProcess::Running)
                return fail(QStringLiteral("xcompmgr quit on %1").arg(name));
        }
        if (extras == Extras::Tray && !startTrayer(*track(QStringLiteral("trayer")).process, m_env))
            return fail(QStringLiteral("trayer showed no window on %1 within 30 s").arg(name));
        return true;
    }

    // The private session bus the test runs in (HALYARD_PRIVATE_BUS_MAIN),
    // for the programs started after this.
    bool useSessionBus()
    {
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (!qEnvironmentVariableIsSet("HALYARD_PRIVATE_BUS") || address.isEmpty())
            return fail(QStringLiteral("no private session bus: the test's main() is not HALYARD_PRIVATE_BUS_MAIN"));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        if (busCall(QStringLiteral("--session"), QStringLiteral("org.freedesktop.DBus"),
                    QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.GetId"))
                .code
            != 0)
            return fail(QStringLiteral("the private session bus at %1 does not answer").arg(address));
        return true;
    }

    // at-spi-bus-launcher on the session bus, with its registry answering,
    // and Qt's bridge switched on for the programs started after this.
    bool startAccessibilityBus()
    {
        if (!m_env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            return fail(QStringLiteral("the accessibility bus is found through the session bus: use the session bus first"));
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFile::exists(launcher))
            return fail(QStringLiteral("at-spi2-core missing (scripts/bootstrap)"));
        m_env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        // Its socket goes under the runtime folder, else under ~/.cache at one
        // path for all: a second run beside this one would take it over.
        const QString runtime = path(QStringLiteral("runtime"));
        if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return fail(QStringLiteral("cannot make %1").arg(runtime));
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess* bus = spawn(launcher, {QStringLiteral("--launch-immediately")}, Output::Discarded, env);
        if (!bus)
            return false;
        // Asked for its address before the launcher owns the name, the
        // session bus would start a launcher of its own that nobody stops.
        const bool owned = waitFor(
            [&] {
                return bus->state() != QProcess::Running
                    || busCall(QStringLiteral("--session"), QStringLiteral("org.freedesktop.DBus"),
                               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                               {QStringLiteral("string:org.a11y.Bus")})
                           .out.contains(QLatin1String("boolean true"));
            },
            20000);
        if (!owned || bus->state() != QProcess::Running)
            return fail(QStringLiteral("at-spi-bus-launcher did not take org.a11y.Bus on the session bus within 20 s"));
        const QString reply = busCall(QStringLiteral("--session"), QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                      QStringLiteral("org.a11y.Bus.GetAddress"))
                                  .out;
        const QString address = QRegularExpression(QStringLiteral("string \"([^\"]+)\"")).match(reply).captured(1);
        if (address.isEmpty())
            return fail(QStringLiteral("org.a11y.Bus gave no address: ") + reply);
        // The registry starts on demand: up before any program registers with it.
        const bool registry = waitFor(
            [&] {
                return busCall(QStringLiteral("--bus=") + address, QStringLiteral("org.a11y.atspi.Registry"),
                               QStringLiteral("/org/a11y/atspi/accessible/root"), QStringLiteral("org.freedesktop.DBus.Peer.Ping"))
                           .code
                       == 0;
            },
            20000);
        if (!registry)
            return fail(QStringLiteral("the accessibility registry on %1 did not answer within 20 s").arg(address));
        m_env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return true;
    }

#ifdef HALYARD_NOTIFICATION_SERVER
    // Our notification server, owning its name on the session bus.
    bool startNotificationServer(const QStringList& args = {})
    {
        if (!m_env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            return fail(QStringLiteral("the notification server needs the session bus: use it first"));
        auto* server = new TestNotificationServer;
        m_notifications.reset(server);
        m_stops.push_back([server] { server->stop(); });
        if (!server->start(args))
            return fail(QStringLiteral("the test notification server did not say it was ready within 10 s"));
        return true;
    }
    TestNotificationServer& notifications() { return *m_notifications; }
#endif

    // `cleat serve` with these arguments in a connector home under dir(), on
    // a free port, answering with the home's token; a mesh is then in place
    // so halyard skips its setup window. Points env() at that home (and at
    // private config and cache folders).
    bool startConnector(const QStringList& args)
    {
        const QString home = path(QStringLiteral("cleat"));
        QDir().mkpath(home);
        m_port = freePort();
        QFile settings(home + QStringLiteral("/settings.json"));
        if (!settings.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write %1").arg(settings.fileName()));
        settings.write(QStringLiteral("{\"local_addr\": \"127.0.0.1:%1\"}").arg(m_port).toUtf8());
        settings.close();
        useConnector(home, path(QStringLiteral("config")), path(QStringLiteral("cache")));
        QProcess* cleat = spawn(QStringLiteral(HALYARD_CLEAT_BIN),
                                QStringList{QStringLiteral("serve"), QStringLiteral("--addr"),
                                            QStringLiteral("127.0.0.1:%1").arg(m_port)}
                                    + args,
                                Output::ErrorsForwarded);
        if (!cleat)
            return false;
        const bool answers = waitFor(
            [&] { return cleat->state() != QProcess::Running || httpStatus(m_port, token()) == 200; }, 20000);
        if (!answers || cleat->state() != QProcess::Running)
            return fail(QStringLiteral("cleat serve did not answer on 127.0.0.1:%1 within 20 s%2")
                            .arg(m_port)
                            .arg(cleat->state() == QProcess::Running ? QString() : QStringLiteral(" (it quit)")));
        QFile mesh(home + QStringLiteral("/mesh.json"));
        if (!mesh.exists() && !(mesh.open(QIODevice::WriteOnly) && mesh.write("{}") == 2))
            return fail(QStringLiteral("cannot write %1").arg(mesh.fileName()));
        return true;
    }

    // A connector the test runs itself: its home and the halyard's folders.
    void useConnector(const QString& home, const QString& config, const QString& cache)
    {
        m_env.insert(QStringLiteral("CLEAT_HOME"), home);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        QFile settings(home + QStringLiteral("/settings.json"));
        if (settings.open(QIODevice::ReadOnly))
            m_port = quint16(QJsonDocument::fromJson(settings.readAll())
                                 .object()
                                 .value(QStringLiteral("local_addr"))
                                 .toString()
                                 .section(QLatin1Char(':'), -1)
                                 .toUInt());
    }
    quint16 connectorPort() const { return m_port; }
    std::string token() const
    {
        QFile f(m_env.value(QStringLiteral("CLEAT_HOME")) + QStringLiteral("/local.token"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string();
    }

    // The real halyard, tracing, once its first window shows. A halyard the
    // fixture started before is stopped first.
    bool startHalyard(const HalyardLaunch& how = {})
    {
        stopHalyard();
        QProcessEnvironment env = how.env.isEmpty() ? m_env : how.env;
        env.insert(QStringLiteral("HALYARD_TRACE"), QStringLiteral("1"));
        m_halyard = &track(QStringLiteral("halyard"), Output::Read, env);
        m_traces.clear();
        m_halyard->process->start(how.program.isEmpty() ? halyardProgram() : how.program, {});
        if (!m_halyard->process->waitForStarted(10000))
            return fail(QStringLiteral("halyard did not start: ") + m_halyard->process->errorString());
        return how.window.isEmpty() || waitForWindow(how.window, 20000);
    }
    QProcess& halyard() { return *m_halyard->process; }
    void stopHalyard()
    {
        if (m_halyard)
            stopGroup(*m_halyard);
    }
    // Everything halyard wrote to stderr since it started.
    QString traces()
    {
        if (m_halyard)
            m_traces += QString::fromUtf8(m_halyard->process->readAllStandardError());
        return m_traces;
    }
    // Where halyard last traced the centre of that control of a window, as
    // "<window> control "<name>" at x,y"; (-1,-1) before it did.
    QPoint tracedControl(const QString& window, const QString& name)
    {
        const QRegularExpression re(window + QStringLiteral(" control \"([^\"]+)\" at (-?\\d+),(-?\\d+)"));
        QPoint at(-1, -1);
        for (auto it = re.globalMatch(traces()); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(1) == name)
                at = QPoint(m.captured(2).toInt(), m.captured(3).toInt());
        }
        return at;
    }
    bool waitForTrace(const QString& line, qsizetype from, int ms)
    {
        return waitFor([&] { return traces().indexOf(line, from) >= 0; }, ms);
    }

    // A visible window with exactly this title shows; otherwise error() says
    // what halyard said meanwhile.
    bool waitForWindow(const QString& title, int ms)
    {
        const bool shown = waitFor(
            [&] { return visible(title) || (m_halyard && m_halyard->process->state() != QProcess::Running); }, ms);
        if (shown && visible(title))
            return true;
        if (m_halyard && m_halyard->process->state() != QProcess::Running)
            return fail(QStringLiteral("halyard quit (exit code %1) before \"%2\" showed; it said:\n%3")
                            .arg(m_halyard->process->exitCode())
                            .arg(title, traces().right(3000)));
        return fail(QStringLiteral("no \"%1\" window within %2 ms").arg(title).arg(ms)
                    + (m_halyard ? QStringLiteral("; halyard said:\n") + traces().right(3000) : QString()));
    }

    // Another program on the display, stopped with the fixture; null, with
    // error() set, when it did not start.
    QProcess* spawn(const QString& program, const QStringList& args, Output output = Output::Discarded,
                    const QProcessEnvironment& env = {})
    {
        Child& c = track(QFileInfo(program).fileName(), output, env);
        c.process->start(program, args);
        if (!c.process->waitForStarted(10000)) {
            fail(QStringLiteral("%1 did not start: %2").arg(program, c.process->errorString()));
            return nullptr;
        }
        return c.process.get();
    }

    QRect windowRect(const QString& title) { return halyard::test::windowRect(title, m_env); }
    bool visible(const QString& title) { return !windowRect(title).isEmpty(); }
    // The window's place once it has stopped moving: an animation or a move
    // may still be under way when it first shows.
    QRect settledRect(const QString& title)
    {
        QRect last = windowRect(title);
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(150);
            const QRect now = windowRect(title);
            if (now == last && !now.isEmpty())
                return now;
            last = now;
        }
        return last;
    }
    QString focusedWindowName() { return xdo({QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}); }
    QString xdo(const QStringList& args) { return run(QStringLiteral("xdotool"), args, m_env); }
    void pointer(int x, int y) { xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}); }
    // The display takes the move before the press, so the click lands there.
    // (No --sync: xdotool then waits forever for a move to where the pointer
    // already is.)
    void click(const QPoint& at)
    {
        xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QStringLiteral("1")});
    }
    void screenshot(const QString& file) { run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file}, m_env); }

    // The Inbox opened from the ring above the expanded bar's column, with
    // the keyboard.
    bool openInboxFromTheRing()
    {
        const QRect bar = settledRect(QStringLiteral("Halyard bar"));
        if (bar.isEmpty())
            return fail(QStringLiteral("no bar window to open the Inbox from"));
        qsizetype mark = traces().size();
        pointer(bar.right(), bar.center().y());
        if (!waitForTrace(QStringLiteral("halyard: bar expanded column"), mark, 5000))
            return fail(QStringLiteral("the bar did not expand under the pointer; halyard said:\n") + traces().right(2000));
        const auto m = QRegularExpression(QStringLiteral("bar expanded column (\\d+),(\\d+),(\\d+),(\\d+)"))
                           .match(traces().mid(traces().lastIndexOf(QLatin1String("bar expanded column"))));
        // The ring sits 12.5 points above the column, 38 points tall.
        const QPoint ring(bar.left() + m.captured(1).toInt() + m.captured(3).toInt() / 2,
                          bar.top() + m.captured(2).toInt() - 13 - 19);
        mark = traces().size();
        pointer(ring.x(), ring.y());
        if (!waitForTrace(QStringLiteral("halyard: bar hover inbox"), mark, 5000))
            return fail(QStringLiteral("the pointer at %1,%2 is not on the Inbox ring; halyard said:\n%3")
                            .arg(ring.x())
                            .arg(ring.y())
                            .arg(traces().right(2000)));
        xdo({QStringLiteral("click"), QStringLiteral("1")});
        if (!waitForWindow(QStringLiteral("Inbox"), 5000))
            return false;
        if (!waitFor([&] { return focusedWindowName() == QLatin1String("Inbox"); }, 5000))
            return fail(QStringLiteral("the Inbox opened without the keyboard (it is with \"%1\")").arg(focusedWindowName()));
        return true;
    }

    // GET /api/status with that token: its HTTP status, 0 without an answer.
    static int httpStatus(quint16 port, const std::string& token)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(1000))
            return 0;
        s.write(QStringLiteral("GET /api/status HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Cleat: %1\r\n\r\n")
                    .arg(QString::fromStdString(token))
                    .toUtf8());
        if (!s.waitForReadyRead(3000))
            return 0;
        return QString::fromLatin1(s.readLine()).section(QLatin1Char(' '), 1, 1).toInt();
    }

    // Every program started, last first.
    void stop()
    {
        while (!m_stops.empty()) {
            const auto last = std::move(m_stops.back());
            m_stops.pop_back();
            last();
        }
        m_halyard = nullptr;
    }

private:
    struct Child {
        QString name;
        std::unique_ptr<QProcess> process;
        pid_t group = 0;
    };
    struct Ran {
        int code = -1;
        QString out;
    };

    bool fail(const QString& why)
    {
        m_error = why.toUtf8();
        return false;
    }

    static QString halyardProgram()
    {
#ifdef HALYARD_BIN
        return QStringLiteral(HALYARD_BIN);
#else
        return qEnvironmentVariable("HALYARD_BIN");
#endif
    }

    // Real time on purpose: these wait for real processes. Events run
    // meanwhile, so the output of the programs is read as it comes.
    static bool waitFor(const std::function<bool()>& ready, int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!ready()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    Ran exec(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(program, args);
        Ran r;
        if (!p.waitForFinished(10000))
            return r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return r;
    }
    Ran busCall(const QString& bus, const QString& dest, const QString& path, const QString& method,
                const QStringList& args = {})
    {
        return exec(QStringLiteral("dbus-send"), QStringList{bus, QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=5000"),
                                                             QStringLiteral("--dest=") + dest, path, method}
                                                     + args);
    }

    // A process of its own group that dies with the test program; stopped,
    // with the group, in reverse order of start.
    Child& track(const QString& name, Output output = Output::Discarded, const QProcessEnvironment& env = {})
    {
        Child& c = m_children.emplace_back();
        c.name = name;
        c.process = std::make_unique<QProcess>();
        QProcess& p = *c.process;
        p.setProcessEnvironment(env.isEmpty() ? m_env : env);
        if (output == Output::Discarded) {
            // Nobody reads it, so a full pipe must never stall it.
            p.setStandardOutputFile(QProcess::nullDevice());
            p.setStandardErrorFile(QProcess::nullDevice());
        } else if (output == Output::ErrorsForwarded) {
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        p.setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        QObject::connect(&p, &QProcess::started, [&c] { c.group = pid_t(c.process->processId()); });
        m_stops.push_back([this, &c] { stopGroup(c); });
        return c;
    }

    static void stopGroup(Child& c)
    {
        QProcess& p = *c.process;
        if (p.state() != QProcess::NotRunning) {
            if (c.group > 0)
                ::kill(-c.group, SIGTERM);
            else
                p.terminate();
            if (!p.waitForFinished(5000)) {
                if (c.group > 0)
                    ::kill(-c.group, SIGKILL);
                p.kill();
                p.waitForFinished(3000);
            }
        }
        // What it started and left behind.
        if (c.group > 0)
            ::kill(-c.group, SIGKILL);
        c.group = 0;
    }

    QTemporaryDir m_dir;
    // X11 only and no session bus until the test asks for one.
    QProcessEnvironment m_env = xEnvironment(0);
    std::list<Child> m_children;
    std::vector<std::function<void()>> m_stops;
    Child* m_halyard = nullptr;
    QString m_traces;
    QByteArray m_error;
    quint16 m_port = 0;
#ifdef HALYARD_NOTIFICATION_SERVER
    std::unique_ptr<TestNotificationServer> m_notifications;
#endif
};

} // namespace halyard::test
