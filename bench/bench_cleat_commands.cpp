// What the app waits for when it runs the connector's command line: a whole
// process run of a quick command, and `up` until the server answers.

#include "QtBenchmarkMain.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

namespace {

// The child inherits this process's environment, except that CLEAT_HOME points at the throwaway
// folder.
QProcessEnvironment envFor(const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CLEAT_HOME"), home.path());
    return env;
}

// A run succeeds only if it finishes within 30 s, exits normally and returns 0. Output from both
// channels is merged.
bool run(const QTemporaryDir& home, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(envFor(home));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(HALYARD_CLEAT_BIN), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void BM_IntegrationCommand(benchmark::State& state)
{
    QTemporaryDir home;
    // Install and uninstall alternate, starting with install on an empty home, so every iteration
    // changes what is installed.
    bool install = true;
    for (auto _ : state) {
        if (!run(home, {QStringLiteral("integration"), install ? QStringLiteral("install") : QStringLiteral("uninstall"),
                        QStringLiteral("claude")})) {
            state.SkipWithError("cleat integration failed");
            return;
        }
        install = !install;
    }
}
// Real time is used because the child process's work does not show in this process's CPU time.
BENCHMARK(BM_IntegrationCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpUntilAnswering(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe closes it before `up` is told to bind
        // that address.
        probe.listen(QHostAddress::LocalHost, 0);
        const QString addr = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        state.ResumeTiming();

        const bool ok = run(home, {QStringLiteral("up"), QStringLiteral("--demo"), QStringLiteral("--addr"), addr});

        state.PauseTiming();
        // The server that `up` leaves running writes its pid to serve.pid. It is sent SIGTERM
        // outside the timed region.
        QFile pidFile(home.filePath(QStringLiteral("serve.pid")));
        if (pidFile.open(QIODevice::ReadOnly))
            ::kill(pid_t(pidFile.readAll().trimmed().toLongLong()), SIGTERM);
        if (!ok) {
            state.SkipWithError("cleat up failed");
            return;
        }
        state.ResumeTiming();
    }
}
// Each iteration starts and stops a server, so the count is fixed at 10.
BENCHMARK(BM_UpUntilAnswering)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

HALYARD_QT_BENCHMARK_MAIN()
