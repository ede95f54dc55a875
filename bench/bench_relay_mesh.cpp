// A mesh of 20 machines with 100 agents each, simulated by 20 `cleat serve
// --scenario --mesh` homes on this computer meeting through one local relay
// (`cleat relay`, Mosquitto). One machine's timeline changes an agent's status
// 50 times a second; another machine's event stream (what its app sees)
// measures, per change, the time from the change to its snapshot. CPU of the
// broker, the changing connector, the watching one and an idle one from /proc.

#include "QtBenchmarkMain.h"
#include "StreamLatency.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

using namespace benchstream;

// With kSteps × kStep the timeline lasts 2 s and then repeats through "loop".
constexpr int kMachines = 20;
constexpr int kAgents = 100;
constexpr double kStep = 0.02; // 50 changes a second
constexpr int kSteps = 100;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kWindow = std::chrono::seconds(10);

// Agent ids are m<m>-a<i>, with each agent where i % 3 is 0 working and the rest idle. Only the
// changing machine gets a timeline: step s at s × 0.02 s changes agent (s × 37) % 100, and since
// 37 and 100 share no factor the 100 steps touch each agent once per loop, alternating working and
// done.
QByteArray machineScenario(int m, bool changing)
{
    QJsonArray agents;
    for (int i = 0; i < kAgents; ++i)
        agents.append(QJsonObject{
            {"id", QStringLiteral("m%1-a%2").arg(m).arg(i)},
            {"name", QStringLiteral("agent-%1").arg(i)},
            {"title", QStringLiteral("Work on ticket %1 of the billing service").arg(1000 + i)},
            {"cwd", QStringLiteral("/home/dev/src/project-%1").arg(i % 10)},
            {"status", i % 3 ? "idle" : "working"},
        });
    QJsonObject root{{"machines", QJsonArray{QJsonObject{{"id", QStringLiteral("m%1").arg(m)},
                                                         {"name", QStringLiteral("machine-%1").arg(m)}}}},
                     {"agents", agents}};
    if (changing) {
        QJsonArray timeline;
        for (int s = 0; s < kSteps; ++s)
            timeline.append(QJsonObject{{"at", s * kStep},
                                        {"do", "status"},
                                        {"agent", QStringLiteral("m%1-a%2").arg(m).arg((s * 37) % kAgents)},
                                        {"status", s % 2 ? "done" : "working"}});
        root.insert("timeline", timeline);
        root.insert("loop", kSteps * kStep);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// One machine: dir is used as its CLEAT_HOME, port is its connector's HTTP port and proc its serve
// process.
struct Home {
    QString dir;
    quint16 port = 0;
    std::unique_ptr<QProcess> proc;

    QProcessEnvironment env() const
    {
        auto e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("CLEAT_HOME"), dir);
        return e;
    }
    // Blocks up to 30 s; merged output on exit code 0, otherwise empty, which join's caller reads
    // as failure.
    QByteArray run(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(HALYARD_CLEAT_BIN), args);
        p.waitForFinished(30000);
        return p.exitCode() == 0 ? p.readAll() : QByteArray();
    }
    std::string token() const
    {
        QFile t(dir + QStringLiteral("/local.token"));
        return t.open(QIODevice::ReadOnly) ? t.readAll().trimmed().toStdString() : std::string();
    }
    // Readiness probe: false until local.token exists and /api/status returns 200 with that token
    // in X-Cleat.
    bool answers() const
    {
        const std::string tk = token();
        if (tk.empty())
            return false;
        httplib::Client c("127.0.0.1", port);
        const auto res = c.Get("/api/status", {{"X-Cleat", tk}});
        return res && res->status == 200;
    }
};

// The first pid listed among the children of the parent's main thread, or 0 when unreadable; used
// to find the broker under the relay process.
qint64 childOf(qint64 parent)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split(' ').value(0).toLongLong() : 0;
}

void BM_MeshLatency(benchmark::State& state)
{
    QTemporaryDir root;
    // Sized up front so the references to homes taken below stay valid.
    std::vector<Home> homes(kMachines);
    for (int m = 0; m < kMachines; ++m) {
        homes[m].dir = root.filePath(QStringLiteral("home%1").arg(m));
        QDir().mkpath(homes[m].dir);
    }
    const quint16 relayPort = freePort();
    QProcess relay;
    relay.setProcessEnvironment(homes[0].env());
    relay.setStandardOutputFile(QProcess::nullDevice());
    relay.setStandardErrorFile(QProcess::nullDevice());
    relay.start(QStringLiteral(HALYARD_CLEAT_BIN), {"relay", "--port", QString::number(relayPort)});
    if (!relay.waitForStarted(5000)) {
        state.SkipWithError("cleat relay did not start");
        return;
    }
    // A fixed pause giving the relay time to listen before init uses it.
    QThread::msleep(500);
    homes[0].run({"init", "--relay", QStringLiteral("http://127.0.0.1:%1").arg(relayPort), "--name", "machine-0"});
    // The pairing code is the first line of pair's output; each other home joins with it.
    const QByteArray code = homes[0].run({"pair"}).split('\n').value(0);
    for (int m = 1; m < kMachines; ++m)
        if (homes[m].run({"join", QString::fromLatin1(code), "--name", QStringLiteral("machine-%1").arg(m)}).isEmpty()) {
            state.SkipWithError("cleat join failed");
            return;
        }
    for (int m = 0; m < kMachines; ++m) {
        Home& h = homes[m];
        const QString scenario = h.dir + QStringLiteral("/scenario.json");
        QFile f(scenario);
        f.open(QIODevice::WriteOnly);
        // Only machine 0 gets the changing timeline.
        f.write(machineScenario(m, m == 0));
        f.close();
        h.port = freePort();
        h.proc = std::make_unique<QProcess>();
        h.proc->setProcessEnvironment(h.env());
        h.proc->setStandardOutputFile(QProcess::nullDevice());
        h.proc->setStandardErrorFile(QProcess::nullDevice());
        h.proc->start(QStringLiteral(HALYARD_CLEAT_BIN), {"serve", "--scenario", scenario, "--mesh", "--addr",
                                                          QStringLiteral("127.0.0.1:%1").arg(h.port)});
    }
    // One 60-second budget shared by all homes, not 60 s each.
    QElapsedTimer waited;
    waited.start();
    for (const Home& h : homes)
        while (!h.answers()) {
            if (waited.elapsed() > 60000) {
                state.SkipWithError("a connector did not answer api/status");
                return;
            }
            QThread::msleep(50);
        }

    // The source makes the changes, the watcher's stream measures them and the last home does
    // neither.
    Home& source = homes[0];
    Home& watcher = homes[1];
    Home& idle = homes[kMachines - 1];
    StreamReader reader(watcher.port, watcher.token());
    // Startup traffic passes before the window, and the broker's pid is read afterwards.
    std::this_thread::sleep_for(kWarmUp);
    const qint64 broker = childOf(relay.processId());

    double cpuBroker = 0, cpuSource = 0, cpuWatcher = 0, cpuIdle = 0;
    for (auto _ : state) {
        const double b0 = cpuSeconds(broker), s0 = cpuSeconds(source.proc->processId()),
                     w0 = cpuSeconds(watcher.proc->processId()), i0 = cpuSeconds(idle.proc->processId());
        reader.measure(true);
        std::this_thread::sleep_for(kWindow);
        reader.measure(false);
        cpuBroker = cpuSeconds(broker) - b0;
        cpuSource = cpuSeconds(source.proc->processId()) - s0;
        cpuWatcher = cpuSeconds(watcher.proc->processId()) - w0;
        cpuIdle = cpuSeconds(idle.proc->processId()) - i0;
    }
    auto all = reader.latencies();
    const size_t bytes = reader.lastViewBytes();
    // terminate, then kill any connector still running after 5 s.
    for (Home& h : homes) {
        h.proc->terminate();
        if (!h.proc->waitForFinished(5000))
            h.proc->kill();
    }
    relay.terminate();
    relay.waitForFinished(5000);

    if (all.empty()) {
        state.SkipWithError("no change arrived during the window");
        return;
    }
    std::sort(all.begin(), all.end());
    // The index p × n, clamped to the last element: with 500 latencies p99 picks index 495 and p50
    // index 250.
    const auto pct = [&](double p) { return all[std::min(all.size() - 1, size_t(p * double(all.size())))]; };
    const double seconds = std::chrono::duration<double>(kWindow).count();
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = all.back();
    // If every change arrives this is close to the timeline's 50 a second.
    state.counters["changes_per_s"] = double(all.size()) / seconds;
    // CPU seconds over the 10 s window: 1.2 s gives 12% of one core.
    state.counters["broker_cpu_pct"] = 100.0 * cpuBroker / seconds;
    state.counters["source_cpu_pct"] = 100.0 * cpuSource / seconds;
    state.counters["watcher_cpu_pct"] = 100.0 * cpuWatcher / seconds;
    state.counters["idle_cpu_pct"] = 100.0 * cpuIdle / seconds;
    state.counters["snapshot_kb"] = double(bytes) / 1024.0;
}

// A single 10-second window, timed by the wall clock.
BENCHMARK(BM_MeshLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

HALYARD_QT_BENCHMARK_MAIN()
