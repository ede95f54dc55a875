// Snapshot decoding: the event stream's simdjson path against Qt JSON,
// on a ~1 MB snapshot of 2000 agents.

#include "connector/Records.h"

#include <benchmark/benchmark.h>

namespace {

using namespace halyard;

// 20 machines with 100 agents each. Every fifth agent gets one inbox question, 20 per machine. The
// whole mesh is encoded by `encode`, and both decoders parse that output.
QByteArray bigSnapshot()
{
    MeshView view;
    view.me = QStringLiteral("machine-00");
    view.connected = view.smart = view.primary = true;
    view.brain = QStringLiteral("rules");
    const char* statuses[] = {"working", "blocked", "done", "idle"};
    const char* kinds[] = {"claude", "codex", "opencode", "gemini", "grok"};
    for (int m = 0; m < 20; ++m) {
        MachineState state;
        state.seq = 1000 + m;
        // Ids are zero-padded to two digits, machine-00 to machine-19, so `me` names the first
        // machine.
        state.machine.id = QStringLiteral("machine-%1").arg(m, 2, 10, QLatin1Char('0'));
        state.machine.name = QStringLiteral("Build host number %1").arg(m);
        // When m % 3 is 0 the machine is darwin: machines 0, 3, …, 18, which is seven of the 20.
        state.machine.os = m % 3 ? QStringLiteral("linux") : QStringLiteral("darwin");
        state.machine.version = QStringLiteral("0.9.%1").arg(m);
        state.machine.folders = QStringList{QStringLiteral("/home/dev/src"), QStringLiteral("/srv/work")};
        for (int a = 0; a < 100; ++a) {
            Agent agent;
            agent.id = QStringLiteral("agent-%1-%2").arg(m).arg(a);
            agent.machine = state.machine.id;
            // QString::arg replaces the placeholder %1, so agent 5 gets the pane "%5".
            agent.pane = QStringLiteral("%%1").arg(a);
            agent.kind = QLatin1String(kinds[a % 5]);
            agent.name = QStringLiteral("worker %1").arg(a);
            agent.title = QStringLiteral("Refactor the payment module and update every caller of the old billing client, pass %1").arg(a);
            agent.cwd = QStringLiteral("/home/dev/src/project-%1/services/backend").arg(a % 17);
            agent.status = QLatin1String(statuses[a % 4]);
            agent.since = 1'780'000'000'000 + a * 1000;
            agent.source = QStringLiteral("tarn");
            // m and a are both padded to four digits with zeros.
            agent.session = QStringLiteral("5f1c2a0e-%1-4b7e-9a51-0c3d2e1f%2").arg(m, 4, 10, QLatin1Char('0')).arg(a, 4, 10, QLatin1Char('0'));
            agent.subagents = a % 3;
            agent.activity = QStringLiteral("Running the integration tests (%1 of 212)").arg(a);
            state.agents.append(agent);
            if (a % 5 == 0) {
                Item item;
                item.id = QStringLiteral("item-%1-%2").arg(m).arg(a);
                item.agent = agent.id;
                item.kind = QStringLiteral("question");
                item.title = QStringLiteral("May I delete the generated fixtures?");
                item.body = QStringLiteral("There are 40 files under tests/data that nothing references.");
                item.options = QList<Option>{{1, QStringLiteral("Yes"), true}, {2, QStringLiteral("No"), std::nullopt}};
                item.created = 1'780'000'000'000 + a;
                state.inbox.append(item);
            }
        }
        view.online.append(state.machine.id);
        view.machines.append(state);
    }
    return encode(view);
}

const QByteArray& snapshot()
{
    // The snapshot is encoded once, on first use, outside any timed loop.
    static const QByteArray json = bigSnapshot();
    return json;
}

void BM_DecodeMeshView_simdjson(benchmark::State& state)
{
    const QByteArray& json = snapshot();
    // The view points into the static QByteArray's bytes, which live for the whole program.
    const std::string_view text(json.constData(), size_t(json.size()));
    for (auto _ : state) {
        auto view = decodeMeshView(text);
        // A failed decode marks the run as an error instead of timing a result that was not
        // produced.
        if (!view)
            state.SkipWithError("snapshot did not decode");
        benchmark::DoNotOptimize(view);
    }
    // Bytes per iteration times iterations gives a throughput figure for comparing the two
    // decoders.
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
    // The snapshot's size in bytes is reported once. The Qt benchmark decodes the same bytes.
    state.counters["bytes"] = double(json.size());
}
BENCHMARK(BM_DecodeMeshView_simdjson)->Unit(benchmark::kMillisecond);

void BM_DecodeMeshView_QtJson(benchmark::State& state)
{
    const QByteArray& json = snapshot();
    for (auto _ : state) {
        // The Qt decoder takes the QByteArray itself rather than a string_view.
        auto view = decodeMeshViewQt(json);
        if (!view)
            state.SkipWithError("snapshot did not decode");
        benchmark::DoNotOptimize(view);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}
BENCHMARK(BM_DecodeMeshView_QtJson)->Unit(benchmark::kMillisecond);

} // namespace

// A plain benchmark main, with no Qt application object.
BENCHMARK_MAIN();
