// A large snapshot from its arrival at the model to a painted bar and agents
// list: the in-place path (same grouping), a regrouping, and the first one.

#include "bar/AgentsList.h"
#include "bar/BarController.h"
#include "bar/BarUI.h"
#include "bar/BarView.h"
#include "model/AppModel.h"
#include "WidgetBench.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace halyard;

namespace {

constexpr int kAgents = 2000;
constexpr qint64 kNow = 1'780'000'000'000;

// 2000 agents on 4 machines and 40 projects; `round` changes statuses and
// activities of every tenth agent, `regroup` also moves some between projects.
MeshView bigMesh(int round, bool regroup)
{
    // Five of the eight entries are idle. A touched agent's index is shifted by `round`, which
    // changes its status between rounds.
    static const char* statuses[] = {"idle", "working", "idle", "done", "idle", "blocked", "idle", "idle"};
    MeshView v;
    v.me = QStringLiteral("m0");
    v.connected = true;
    for (int m = 0; m < 4; ++m) {
        MachineState ms;
        ms.machine.id = QStringLiteral("m%1").arg(m);
        ms.machine.name = QStringLiteral("machine-%1").arg(m);
        ms.machine.os = QStringLiteral("linux");
        ms.machine.tarn = true;
        // Every machine is listed online.
        v.online << ms.machine.id;
        v.machines << ms;
    }
    for (int i = 0; i < kAgents; ++i) {
        Agent a;
        a.id = QStringLiteral("agent-%1").arg(i);
        a.machine = QStringLiteral("m%1").arg(i % 4);
        // With `regroup`, one agent in fifty moves to the next project. For example, round 3 moves
        // agent 3 from project-0 to project-1, and also agents 53, 103 and so on.
        const int project = (i / 4) % 10 + (regroup && i % 50 == round % 50 ? 1 : 0);
        a.cwd = QStringLiteral("/home/dev/src/project-%1").arg(project);
        // Indexes not divisible by 3 are claude, so two thirds of the agents are claude and the
        // rest are codex.
        a.kind = i % 3 ? QStringLiteral("claude") : QStringLiteral("codex");
        a.name = QStringLiteral("agent%1").arg(i);
        a.title = QStringLiteral("Task number %1 of the big refactor").arg(i);
        // Round 1 touches agents 1, 11, 21 and so on, which changes their status index and sets an
        // activity. Agents that are not touched stay identical across rounds.
        const bool touched = i % 10 == round % 10;
        a.status = QString::fromLatin1(statuses[(i + (touched ? round : 0)) % 8]);
        // i is below 5000, so `since` falls one second earlier per agent.
        a.since = kNow - 1000LL * (i % 5000);
        if (touched)
            a.activity = QStringLiteral("Step %1").arg(round);
        // i % 4 matches the `machine` id assigned above, so each agent lands under its own
        // machine.
        v.machines[i % 4].agents << a;
    }
    return v;
}

// The members are destroyed in reverse order: first the list and bar, then the controller and
// model, and the temporary folder last. So no widget outlives the model or controller it refers
// to.
struct Views {
    QTemporaryDir dir;
    AppModel model;
    std::unique_ptr<BarController> ctl;
    std::unique_ptr<BarView> bar;
    std::unique_ptr<AgentsList> list;

    Views()
    {
        BarEnvironment env;
        // Bar settings go to an ini file inside the throwaway folder.
        env.settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("b.ini")), QSettings::IniFormat);
        // The pointer is reported at (-1000, -1000), outside the 1920×1080 frame.
        env.pointer = [] { return QPoint(-1000, -1000); };
        env.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
        env.screenFrame = env.visibleFrame;
        model.applyLink(LinkState::Online);
        ctl = std::make_unique<BarController>(&model, env);
        ctl->ui()->setExpanded(true);
        bar = std::make_unique<BarView>(model, *ctl);
        bar->resize(60, 600);
        list = std::make_unique<AgentsList>(model, ctl.get());
        list->resize(400, 860);
        bar->show();
        list->show();
    }
    void paint()
    {
        // `repaint` paints immediately, unlike `update`, so the painting is counted inside the
        // timed loop.
        bar->repaint();
        list->repaint();
    }
};

// Snapshots `a` and `b` in turn, each painted, after a first one built the rows.
void alternate(benchmark::State& state, const MeshView& a, const MeshView& b)
{
    Views v;
    // The first snapshot is applied and the event loop is run before the timed loop. The loop then
    // measures updates to rows that already exist.
    v.model.applyView(bigMesh(0, false));
    QApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        // Alternating means each apply differs from the one before it. Applying the same view
        // twice could measure no change.
        v.model.applyView(flip ? a : b);
        v.paint();
        flip = !flip;
    }
}

// Rounds 1 and 2 touch different agents but keep every agent in its project.
void BM_SnapshotInPlace(benchmark::State& state) { alternate(state, bigMesh(1, false), bigMesh(2, false)); }
BENCHMARK(BM_SnapshotInPlace)->Unit(benchmark::kMillisecond);

// Rounds 3 and 4 move agents 3, 53, … and 4, 54, … into the next project, which changes the
// grouping.
void BM_SnapshotRegroup(benchmark::State& state) { alternate(state, bigMesh(3, true), bigMesh(4, true)); }
BENCHMARK(BM_SnapshotRegroup)->Unit(benchmark::kMillisecond);

void BM_FirstSnapshot(benchmark::State& state)
{
    Views v;
    const MeshView full = bigMesh(0, false);
    for (auto _ : state) {
        // The model is emptied outside the timed region, and pending events are processed. Each
        // timed apply therefore starts from an empty model.
        bench::untimed(state, [&] { v.model.applyView(MeshView{}); });
        v.model.applyView(full);
        v.paint();
    }
}
BENCHMARK(BM_FirstSnapshot)->Unit(benchmark::kMillisecond);

} // namespace

HALYARD_WIDGET_BENCHMARK_MAIN()
