// Change-to-client latency of the connector's event stream on a large mesh.
//
// `cleat serve` plays a scenario of 2000 agents whose timeline changes one
// agent's status every 20 ms (50 changes a second). Every change stamps the
// agent's `since` with the server's wall clock, so a client that receives a
// snapshot finds the changes it carries (the `since` values newer than any
// it saw before) and when each happened: latency = arrival - `since`, per
// change, including the time a change waits while the server folds several
// into one view. The server's CPU time comes from /proc/PID/stat over the
// measured window.

#include "QtBenchmarkMain.h"
#include "StreamLatency.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace benchstream;

constexpr int kAgents = 2000;
constexpr int kMachines = 5;
constexpr double kStep = 0.02; // seconds between changes
constexpr int kSteps = 100;
constexpr auto kWarmUp = std::chrono::seconds(2);
constexpr auto kWindow = std::chrono::seconds(10);

QByteArray scenarioJson()
{
    static const char* kinds[] = {"claude", "codex", "opencode", "gemini", "grok", "pi"};
    static const char* statuses[] = {"working", "idle", "done", "working", "idle"};
    QJsonArray machines;
    for (int m = 0; m < kMachines; ++m)
        machines.append(QJsonObject{{"id", QStringLiteral("m%1").arg(m)}, {"name", QStringLiteral("machine-%1").arg(m)}});
    QJsonArray agents;
    for (int i = 0; i < kAgents; ++i) {
        agents.append(QJsonObject{
            {"id", QStringLiteral("a%1").arg(i)},
            {"machine", QStringLiteral("m%1").arg(i % kMachines)},
            {"kind", QLatin1String(kinds[i % 6])},
            {"name", QStringLiteral("agent-%1").arg(i)},
            {"title", QStringLiteral("Work on ticket %1 of the billing service").arg(1000 + i)},
            {"cwd", QStringLiteral("/home/dev/src/project-%1").arg(i % 40)},
            {"status", QLatin1String(statuses[i % 5])},
        });
    }
    QJsonArray timeline;
    for (int s = 0; s < kSteps; ++s) {
        timeline.append(QJsonObject{
            {"at", s * kStep},
            {"do", "status"},
            {"agent", QStringLiteral("a%1").arg((s * 37) % kAgents)},
            {"status", s % 2 ? "done" : "working"},
        });
    }
    const QJsonObject root{{"me", "m0"}, {"machines", machines}, {"agents", agents}, {"timeline", timeline},
                           {"loop", kSteps * kStep}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void BM_StreamLatency(benchmark::State& state)
{
    const int streams = int(state.range(0));
    const int coalesceMs = int(state.range(1)); // < 0: the server's own default
    QTemporaryDir home;
    const QString scenario = home.filePath(QStringLiteral("big.json"));
    {
        QFile f(scenario);
        f.open(QIODevice::WriteOnly);
        f.write(scenarioJson());
    }
    const quint16 port = freePort();
    QProcess server;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CLEAT_HOME"), home.path());
    if (coalesceMs >= 0)
        env.insert(QStringLiteral("CLEAT_COALESCE_MS"), QString::number(coalesceMs));
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(QStringLiteral(HALYARD_CLEAT_BIN),
                 {QStringLiteral("serve"), QStringLiteral("--scenario"), scenario, QStringLiteral("--addr"),
                  QStringLiteral("127.0.0.1:%1").arg(port)});
    if (!server.waitForStarted(5000)) {
        state.SkipWithError("cleat serve did not start");
        return;
    }
    std::string token;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QFile t(home.filePath(QStringLiteral("local.token")));
        if (t.open(QIODevice::ReadOnly))
            token = t.readAll().trimmed().toStdString();
        if (!token.empty()) {
            httplib::Client c("127.0.0.1", port);
            const auto res = c.Get("/api/status", {{"X-Cleat", token}});
            if (res && res->status == 200)
                break;
        }
        if (waited.elapsed() > 15000 || server.state() != QProcess::Running) {
            state.SkipWithError("cleat serve did not answer api/status");
            return;
        }
        QThread::msleep(50);
    }

    std::vector<std::unique_ptr<StreamReader>> readers;
    for (int i = 0; i < streams; ++i)
        readers.push_back(std::make_unique<StreamReader>(port, token));
    std::this_thread::sleep_for(kWarmUp);

    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(server.processId());
        for (auto& r : readers)
            r->measure(true);
        std::this_thread::sleep_for(kWindow);
        for (auto& r : readers)
            r->measure(false);
        cpu = cpuSeconds(server.processId()) - cpuBefore;
    }

    std::vector<double> all;
    int views = 0;
    for (auto& r : readers) {
        const auto l = r->latencies();
        all.insert(all.end(), l.begin(), l.end());
        views += r->views();
    }
    const size_t bytes = readers.front()->lastViewBytes();
    readers.clear();
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();

    if (all.empty()) {
        state.SkipWithError("no snapshot arrived during the window");
        return;
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) { return all[std::min(all.size() - 1, size_t(p * double(all.size())))]; };
    const double seconds = std::chrono::duration<double>(kWindow).count();
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = all.back();
    state.counters["views_per_s_per_stream"] = double(views) / streams / seconds;
    state.counters["changes_per_s_per_stream"] = double(all.size()) / streams / seconds;
    state.counters["server_cpu_pct"] = 100.0 * cpu / seconds;
    // Less sensitive to a busy machine than the latencies.
    state.counters["server_cpu_ms_per_view"] = views ? 1000.0 * cpu / (double(views) / streams) : 0.0;
    state.counters["snapshot_kb"] = double(bytes) / 1024.0;
}

// The server folds changes into at most one view per coalescing interval, so
// with the default (50 ms) a change can wait up to 50 ms; the runs with 20
// and 0 show what the stream itself costs.
BENCHMARK(BM_StreamLatency)
    ->Args({1, -1})
    ->Args({10, -1})
    ->Args({10, 20})
    ->Args({10, 0})
    ->ArgNames({"streams", "coalesce_ms"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

HALYARD_QT_BENCHMARK_MAIN()
