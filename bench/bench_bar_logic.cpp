// The bar's derivations over a large mesh: what every redraw of the bar and
// the agents list recomputes.
#include "bar/AgentGroups.h"
#include "bar/BarGeometry.h"

#include <benchmark/benchmark.h>

#include <QCollator>

#include <algorithm>

using namespace halyard;

namespace {

// A fixed instant in milliseconds stands in for the clock. Each agent's `since` is derived from
// it, and `glyphs` is given it, so every run computes the same ages.
constexpr qint64 kNow = 1'780'000'000'000;

// 20 machines × 100 agents over 10 projects each, statuses mixed, a few
// subagents, sorted the way the model sorts them.
struct Snapshot {
    // `view` holds the agents per machine for `groups`. `agents` is the same 2000 agents in one
    // list, ordered by name.
    MeshView view;
    QList<Agent> agents;
};

// The function-local static builds the mesh once, on first use, so that setup stays outside every
// timed loop and all three benchmarks share one snapshot.
const Snapshot& snapshot()
{
    static const Snapshot s = [] {
        Snapshot out;
        // Six entries with "working" and "idle" each listed twice. Indexing by (i + m) % 6 shifts
        // the pattern by one per machine.
        const char* statuses[] = {"working", "idle", "done", "blocked", "working", "idle"};
        out.view.me = "m0";
        out.view.connected = true;
        for (int m = 0; m < 20; ++m) {
            MachineState state;
            state.machine.id = QString("m%1").arg(m);
            // Names run opposite to ids: m0 is host-19 and m19 is host-0.
            state.machine.name = QString("host-%1").arg(19 - m);
            state.machine.os = "linux";
            for (int i = 0; i < 100; ++i) {
                Agent a;
                a.id = QString("a%1-%2").arg(m).arg(i);
                a.machine = state.machine.id;
                // For example, m = 1 and i = 2 give (74 + 1) % 1000, which is "agent 75".
                a.name = QString("agent %1").arg((i * 37 + m) % 1000);
                a.title = QString("Task number %1 on the build").arg(i);
                a.cwd = QString("/home/dev/project-%1").arg(i % 10);
                a.status = statuses[(i + m) % 6];
                // Each index steps back 61 s, so i = 99 is 6039 s before kNow.
                a.since = kNow - i * 61'000;
                a.activity = QString("editing file %1").arg(i);
                // Agents 0, 17, 34, 51, 68 and 85 of each machine get two subagents, six per
                // machine.
                if (i % 17 == 0)
                    a.subagents = 2;
                state.agents << a;
            }
            out.view.machines << state;
        }
        // Numeric mode sorts "agent 9" before "agent 10". The comparison ignores case.
        QCollator c(QLocale(QLocale::English));
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        for (const auto& st : out.view.machines)
            out.agents << st.agents;
        // The sort is stable, so agents with equal names keep their machine order.
        std::stable_sort(out.agents.begin(), out.agents.end(),
                         [&](const Agent& x, const Agent& y) { return c.compare(x.name, y.name) < 0; });
        return out;
    }();
    return s;
}

void BM_Groups(benchmark::State& state)
{
    const Snapshot& s = snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(groups(s.view, s.agents));
}
BENCHMARK(BM_Groups)->Unit(benchmark::kMillisecond);

void BM_Glyphs(benchmark::State& state)
{
    const Snapshot& s = snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(glyphs(s.agents, kNow));
}
BENCHMARK(BM_Glyphs)->Unit(benchmark::kMillisecond);

// One redraw's worth: what the agents list and the bar column need, plus
// the bar's and the agents panel's placement.
void BM_RedrawDerivations(benchmark::State& state)
{
    const Snapshot& s = snapshot();
    const QRectF vf(0, 30, 1920, 1050);
    // Machines m3 and m7 are passed to `listHeight` as collapsed groups.
    const QSet<QString> collapsed{"m3", "m7"};
    for (auto _ : state) {
        const auto gs = groups(s.view, s.agents);
        const auto column = glyphs(s.agents, kNow);
        const double h = listHeight(gs, collapsed);
        // The bar sits on the right edge of a 1920×1050 visible frame. Its height is capped from
        // the glyph count and that frame.
        const QRectF bar = bar::barFrame(vf, bar::Edge::Right, 0.31, bar::cappedBarHeight(glyphCount(s.agents), vf));
        benchmark::DoNotOptimize(bar::agentsPanelFrame(vf, bar, bar::Edge::Right, h));
        // `column` feeds nothing that is kept, so DoNotOptimize stops `glyphs` from being dropped.
        benchmark::DoNotOptimize(column);
    }
}
BENCHMARK(BM_RedrawDerivations)->Unit(benchmark::kMillisecond);

} // namespace

// A plain benchmark main, with no Qt application object.
BENCHMARK_MAIN();
