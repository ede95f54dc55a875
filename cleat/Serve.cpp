/*
 * Runs the serve command: reads settings from the environment and flags, picks the agent source,
 * binds the server and serves until SIGINT or SIGTERM. The source is either this computer's tmux
 * agents or a simulated scenario, and it may be wrapped in a RelayMesh built from mesh.json. The
 * server runs its loop on a listener thread while the main thread waits for a signal; then the
 * mesh and server are stopped and the thread joined. The result is the exit code: 1 after a usage
 * error printed to stderr, 0 after a stop.
 */
#include "Home.h"
#include "LocalAgents.h"
#include "MeshFiles.h"
#include "RelayMesh.h"
#include "Server.h"
#include "SimulatedMesh.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <thread>

namespace cleat {

namespace {

// Returns 1 so callers can return it straight as the exit code.
int usageError(const QString& msg)
{
    std::fprintf(stderr, "cleat: %s\n", qPrintable(msg));
    return 1;
}

bool parseAddr(const QString& addr, ServeConfig& cfg)
{
    // The last colon splits, so a bracketed IPv6 address works: "[::1]:7070" gives host "::1" and
    // port 7070. A missing colon or an empty host, as in ":7070", is refused.
    const int colon = addr.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const int port = addr.mid(colon + 1).toInt(&ok);
    // Port 0 passes; the port actually served is read back from the server when it is printed.
    if (!ok || port < 0 || port > 65535)
        return false;
    cfg.host = addr.left(colon);
    if (cfg.host.startsWith(QLatin1Char('[')) && cfg.host.endsWith(QLatin1Char(']')))
        cfg.host = cfg.host.mid(1, cfg.host.size() - 2);
    cfg.port = port;
    return true;
}

// A name or address that only this computer can reach.
bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress a(host);
    // A host name other than localhost gives a null address and so counts as not loopback.
    return !a.isNull() && a.isLoopback();
}

bool remoteAllowed()
{
    // A missing or unreadable settings file, or one without allow_remote_addr, keeps remote
    // addresses refused.
    QFile f(homePath(QStringLiteral("settings.json")));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("allow_remote_addr")).toBool(false);
}

// An optional environment knob of whole seconds (at least 1).
bool parseSecs(const char* env, int& out)
{
    // An unset variable leaves out at its default and succeeds; only a set but bad value fails.
    if (!qEnvironmentVariableIsSet(env))
        return true;
    bool ok = false;
    const int v = qEnvironmentVariable(env).toInt(&ok);
    if (!ok || v < 1)
        return false;
    out = v;
    return true;
}

bool parseMs(const QString& text, int& out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    // Unlike parseSecs, zero is accepted here.
    if (!ok || v < 0)
        return false;
    out = v;
    return true;
}

} // namespace

int runServe(const QStringList& args)
{
    ServeConfig cfg;
    double speed = 1.0;
    QString scenarioFile;
    bool demo = false;
    bool joinMesh = false;
    QString addr;
    QStringList tmuxSocketArgs;

    // Environment first, flags win.
    struct Knob {
        const char* env;
        const char* flag;
        int* value;
    };
    // Each knob writes straight into cfg through its pointer, so the flag loop below overwrites
    // whatever the environment set.
    const Knob knobs[] = {{"CLEAT_RECEIPT_DELAY_MS", "--receipt-delay-ms", &cfg.receiptDelayMs},
                          {"CLEAT_COALESCE_MS", "--coalesce-ms", &cfg.coalesceMs},
                          {"CLEAT_KEEPALIVE_MS", "--keepalive-ms", &cfg.keepAliveMs}};
    for (const Knob& k : knobs)
        if (qEnvironmentVariableIsSet(k.env) && !parseMs(qEnvironmentVariable(k.env), *k.value))
            return usageError(QStringLiteral("%1 must be a number of milliseconds").arg(QLatin1String(k.env)));
    if (qEnvironmentVariableIsSet("CLEAT_SPEED")) {
        bool ok = false;
        speed = qEnvironmentVariable("CLEAT_SPEED").toDouble(&ok);
        if (!ok || speed <= 0)
            return usageError(QStringLiteral("CLEAT_SPEED must be a number above 0"));
    }

    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        // Advances i past the value it takes, so the outer loop skips it; at the end of args it
        // returns nullopt.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        bool known = false;
        for (const Knob& k : knobs)
            if (a == QLatin1String(k.flag)) {
                known = true;
                const auto v = value();
                if (!v || !parseMs(*v, *k.value))
                    return usageError(QStringLiteral("%1 needs a number of milliseconds").arg(a));
            }
        if (known)
            continue;
        if (a == QLatin1String("--demo")) {
            demo = true;
        } else if (a == QLatin1String("--mesh")) {
            joinMesh = true;
        } else if (a == QLatin1String("--scenario")) {
            const auto v = value();
            if (!v)
                return usageError(QStringLiteral("--scenario needs a file"));
            scenarioFile = *v;
        } else if (a == QLatin1String("--tmux-socket")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return usageError(QStringLiteral("--tmux-socket needs the path of a tmux socket"));
            tmuxSocketArgs << *v;
        } else if (a == QLatin1String("--addr")) {
            const auto v = value();
            if (!v)
                return usageError(QStringLiteral("--addr needs HOST:PORT"));
            addr = *v;
        } else if (a == QLatin1String("--speed")) {
            const auto v = value();
            bool ok = false;
            // A missing value leaves ok false, so it gets the same error as a bad number.
            speed = v ? v->toDouble(&ok) : 0;
            if (!ok || speed <= 0)
                return usageError(QStringLiteral("--speed needs a number above 0"));
        } else {
            return usageError(QStringLiteral("serve: unknown option %1").arg(a));
        }
    }
    if (demo && !scenarioFile.isEmpty())
        return usageError(QStringLiteral("serve: choose --demo or --scenario, not both"));
    // With no --addr the address comes from localAddr().
    if (addr.isEmpty())
        addr = localAddr();
    if (!parseAddr(addr, cfg))
        return usageError(QStringLiteral("serve: \"%1\" isn't HOST:PORT").arg(addr));
    if (!isLoopback(cfg.host) && !remoteAllowed())
        return usageError(QStringLiteral("serve: %1 isn't a loopback address, so other computers could reach the "
                                         "interface; set \"allow_remote_addr\": true in settings.json to allow it")
                              .arg(cfg.host));

    // Without a scenario the agents are this computer's own.
    const bool local = !demo && scenarioFile.isEmpty();
    if (!local && !tmuxSocketArgs.isEmpty())
        return usageError(QStringLiteral("serve: --tmux-socket only applies to this computer's agents"));
    std::optional<Scenario> scenario;
    QString error;
    if (local) {
        // Local mode uses a default Scenario, so scenario holds a value on every path that reaches
        // the Server.
        scenario.emplace();
    } else {
        QByteArray json;
        if (scenarioFile.isEmpty()) {
            json = demoScenarioJson();
        } else {
            QFile f(scenarioFile);
            if (!f.open(QIODevice::ReadOnly))
                return usageError(QStringLiteral("can't read %1: %2").arg(scenarioFile, f.errorString()));
            json = f.readAll();
        }
        scenario = parseScenario(json, QDateTime::currentMSecsSinceEpoch(), &error);
        if (!scenario)
            return usageError(QStringLiteral("scenario %1: %2")
                                  .arg(scenarioFile.isEmpty() ? QStringLiteral("(demo)") : scenarioFile, error));
    }

    // Tokens, notes and the mesh's memory all live there: without it every
    // client would meet 401 with no word why.
    if (const auto why = homeUnwritable())
        return usageError(*why);
    QString tokenError;
    // An empty token means ensureToken failed, and tokenError holds why.
    const std::string token = ensureToken(&tokenError).toStdString();
    if (token.empty())
        return usageError(QStringLiteral("can't keep the token in %1: %2").arg(homeDir(), tokenError));

    // Signals are taken by sigtimedwait below, never by a worker thread.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // Blocked before any mesh or listener thread exists, so those threads inherit the mask and
    // SIGINT and SIGTERM stay pending for sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    std::unique_ptr<MeshSource> source;
    if (local)
        source = std::make_unique<LocalAgents>(LocalOptions{tmuxSocketArgs});
    else
        source = std::make_unique<SimulatedMesh>(*scenario, speed);
    // This computer's agents join the mesh of mesh.json; a scenario only when
    // asked (--mesh), with its own machine standing for this computer.
    if (local || joinMesh) {
        QString why;
        const auto meshFile = readMesh(&why);
        // Without --mesh, a missing or bad mesh.json just means serving alone.
        if (!meshFile && joinMesh)
            return usageError(QStringLiteral("serve --mesh: %1").arg(why));
        if (meshFile) {
            RelayMeshOptions options;
            if (!parseSecs("CLEAT_RELAY_KEEPALIVE_S", options.keepAliveSecs)
                || !parseSecs("CLEAT_ACT_TIMEOUT_S", options.actTimeoutSecs))
                return usageError(QStringLiteral("CLEAT_RELAY_KEEPALIVE_S and CLEAT_ACT_TIMEOUT_S must be whole seconds"));
            // The inner source is moved into the RelayMesh, so source stays empty until one of the
            // branches below refills it.
            auto relayed = std::make_unique<RelayMesh>(std::move(source), *meshFile, options);
            if (relayed->prepare(&why)) {
                source = std::move(relayed);
            } else if (joinMesh) {
                return usageError(QStringLiteral("serve --mesh: %1").arg(why));
            } else {
                std::fprintf(stderr, "cleat: not joining the mesh: %s\n", qPrintable(why));
                // The first LocalAgents went into the failed RelayMesh, so a fresh one is made.
                // Only local mode reaches here, since without --mesh a mesh file is read only when
                // local.
                source = std::make_unique<LocalAgents>(LocalOptions{tmuxSocketArgs});
            }
        }
    }
    MeshSource& mesh = *source;
    Server server(cfg, mesh, *scenario, token);
    if (!server.bind(&error))
        return usageError(error);
    // The mesh starts only after bind succeeds, so a failed bind returns with nothing running;
    // each change it reports is handed to the server.
    mesh.start([&server] { server.meshChanged(); });

    std::printf("cleat: serving on %s:%d\n", qPrintable(cfg.host), server.port());
    std::fflush(stdout);

    // Set by the listener thread when run returns on its own, so the wait loop below ends too.
    std::atomic<bool> ended{false};
    std::thread listener([&] {
        server.run();
        ended = true;
    });
    // The 200 ms timeout lets the loop notice ended between signals.
    const timespec tick{0, 200 * 1000 * 1000};
    while (!ended) {
        if (sigtimedwait(&sigs, nullptr, &tick) > 0)
            break;
    }
    // A signal right after start can come before the accept loop runs, and
    // the server ignores a stop until then.
    while (!ended && !server.running())
        std::this_thread::yield();
    // The mesh is stopped before the server it reports to; join then waits for run to return.
    mesh.stop();
    server.stop();
    listener.join();
    std::printf("cleat: stopped\n");
    return 0;
}

} // namespace cleat
