// The connector serving this computer's agents: a private tmux server with
// 50 panes, 10 of them fake agents of ours. Measures the connector's CPU while
// nothing changes, the time from a hook event to the snapshot that carries
// it, and the time from a change on an agent's screen to that snapshot.

#include "LocalWorld.h"

#include "QtBenchmarkMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

using namespace cleattest;

namespace {

struct World {
    LocalWorld w;
    std::unique_ptr<EventStream> events;
    QStringList agentPanes;
    QList<qint64> agentPids;
    qint64 cleatPid = 0;
    bool ok = false;

    World()
    {
        if (!w.startCleat())
            return;
        events = std::make_unique<EventStream>(w.cleat);
        for (int i = 0; i < 50; ++i) {
            const QString dir = w.folder(QStringLiteral("p%1").arg(i % 10));
            agentPanes << (i < 10 ? w.agent(QStringLiteral("claude"), dir) : w.window({"sleep", "3600"}, dir));
        }
        agentPanes = agentPanes.mid(0, 10);
        for (const QString& pane : agentPanes)
            agentPids << w.tmux(w.socket(), {"display-message", "-p", "-t", pane, "#{pane_pid}"}).out.trimmed().toLongLong();
        ok = events->waitFor([&](const EventStream::Events& evs) {
            const LocalView v = lastView(evs);
            for (const QString& p : agentPanes)
                if (v.agentWithPane(p).isEmpty())
                    return false;
            return true;
        }, 20000);
        // The server is the process serving the port we gave it.
        const QString addr = QStringLiteral("127.0.0.1:%1").arg(w.cleat.port());
        for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(e));
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(addr.toUtf8()) && e.toLongLong() != getpid())
                cleatPid = e.toLongLong();
        }
    }

    double cpuSeconds() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(cleatPid));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray s = f.readAll();
        const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
        return (rest.value(11).toDouble() + rest.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    }

    // Waits for a view in which pred holds; the milliseconds it took, or -1.
    double timeUntil(const std::function<bool(const LocalView&)>& pred, const QElapsedTimer& since, int ms = 5000)
    {
        if (!events->waitFor([&](const EventStream::Events& evs) { return pred(lastView(evs)); }, ms))
            return -1;
        return double(since.nsecsElapsed()) / 1e6;
    }
};

World& world()
{
    static World w;
    return w;
}

void BM_IdleCpu(benchmark::State& state)
{
    World& w = world();
    if (!w.ok || !w.cleatPid)
        return state.SkipWithError("the world did not start");
    QThread::sleep(3); // let the first screens settle
    for (auto _ : state) {
        const double before = w.cpuSeconds();
        QElapsedTimer t;
        t.start();
        QThread::sleep(20);
        const double used = w.cpuSeconds() - before;
        state.counters["cpu_pct_of_core"] = 100.0 * used / (double(t.elapsed()) / 1000.0);
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Before the hooks: an agent that has reported through hooks follows them, not its screen.
// Each change is made right after the snapshot of the last one, so just
// after a poll: the figure is close to the worst case.
void BM_ScreenChangeToSnapshot(benchmark::State& state)
{
    World& w = world();
    if (!w.ok)
        return state.SkipWithError("the world did not start");
    int round = 0;
    for (auto _ : state) {
        const QString pane = w.agentPanes[round++ % w.agentPanes.size()];
        // Typed straight into the pane, as the user would, so only the screen tells.
        w.w.tmux(w.w.socket(), {"send-keys", "-t", pane, "-l", "--", "ask"});
        QElapsedTimer t;
        t.start();
        w.w.tmux(w.w.socket(), {"send-keys", "-t", pane, "Enter"});
        const double ms = w.timeUntil([&](const LocalView& v) { return v.agentWithPane(pane).value("status") == "blocked"; }, t);
        if (ms < 0)
            return state.SkipWithError("the snapshot never showed the question");
        state.SetIterationTime(ms / 1000);
        state.PauseTiming();
        w.w.tmux(w.w.socket(), {"send-keys", "-t", pane, "1"});
        w.timeUntil([&](const LocalView& v) { return v.agentWithPane(pane).value("status") != "blocked"; }, t);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScreenChangeToSnapshot)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HookToSnapshot(benchmark::State& state)
{
    World& w = world();
    if (!w.ok)
        return state.SkipWithError("the world did not start");
    int round = 0;
    for (auto _ : state) {
        const int i = round % w.agentPanes.size();
        const bool start = (round++ / w.agentPanes.size()) % 2 == 0;
        const QString pane = w.agentPanes[i];
        const QJsonObject body{{"event", start ? "UserPromptSubmit" : "Stop"}, {"pid", w.agentPids[i]}, {"payload", QJsonObject{}}};
        QElapsedTimer t;
        t.start();
        w.w.cleat.postJson("/api/hook", body);
        const QString want = start ? QStringLiteral("working") : QStringLiteral("done");
        const double ms = w.timeUntil([&](const LocalView& v) { return v.agentWithPane(pane).value("status") == want; }, t);
        if (ms < 0)
            return state.SkipWithError("the snapshot never showed the hook event");
        state.SetIterationTime(ms / 1000);
    }
}
BENCHMARK(BM_HookToSnapshot)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

HALYARD_QT_BENCHMARK_MAIN()
