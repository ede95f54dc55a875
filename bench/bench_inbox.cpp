// The Inbox with 400 items: from opening (controller and view built, window
// shown) to its first paint, and a snapshot arriving while it is open (the
// model's update and the repaint of what it invalidated).

#include "app/KeyPanel.h"
#include "conversation/InboxController.h"
#include "model/AppModel.h"
#include "WidgetBench.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace halyard;

namespace {

constexpr int kItems = 400;
constexpr qint64 kNow = 1'780'000'000'000;

// 100 agents on two machines, 400 items (every other one a question with
// three options, the rest finished work with replies); `round` changes the
// statuses of a tenth of the agents and adds one item.
MeshView inboxMesh(int round)
{
    MeshView v;
    v.me = QStringLiteral("m0");
    v.connected = true;
    for (int m = 0; m < 2; ++m) {
        MachineState ms;
        ms.machine.id = QStringLiteral("m%1").arg(m);
        ms.machine.name = QStringLiteral("machine-%1").arg(m);
        ms.machine.primary = m == 0;
        v.online << ms.machine.id;
        v.machines << ms;
    }
    for (int i = 0; i < 100; ++i) {
        Agent a;
        a.id = QStringLiteral("agent-%1").arg(i);
        a.machine = QStringLiteral("m%1").arg(i % 2);
        a.kind = QStringLiteral("claude");
        a.name = QStringLiteral("agent%1").arg(i);
        a.title = QStringLiteral("Task %1").arg(i);
        a.cwd = QStringLiteral("/home/dev/src/project-%1").arg(i % 7);
        a.status = i % 10 == round % 10 ? QStringLiteral("working") : QStringLiteral("blocked");
        v.machines[i % 2].agents << a;
    }
    for (int i = 0; i < kItems + round % 2; ++i) {
        Item it;
        it.id = QStringLiteral("item-%1").arg(i);
        it.agent = QStringLiteral("agent-%1").arg(i % 100);
        it.created = kNow - 1000LL * i;
        if (i % 2 == 0) {
            it.kind = QStringLiteral("question");
            it.title = QStringLiteral("Which way for step %1?").arg(i);
            it.body = QStringLiteral("src/module_%1.rs:42\n  fn step() { ... }").arg(i);
            it.options = QList<Option>{{1, QStringLiteral("The quick way"), true},
                                       {2, QStringLiteral("The careful way"), std::nullopt},
                                       {3, QStringLiteral("Ask me later"), std::nullopt}};
        } else {
            it.kind = QStringLiteral("done");
            it.title = QStringLiteral("Step %1 is **done**").arg(i);
            it.body = QStringLiteral("All tests pass; the change touches 3 files.");
            it.replies = QStringList{QStringLiteral("Open a pull request"), QStringLiteral("Also add docs")};
        }
        v.machines[i % 2].inbox << it;
    }
    return v;
}

void BM_OpenToFirstPaint(benchmark::State& state)
{
    AppModel model;
    model.applyLink(LinkState::Online);
    model.applyView(inboxMesh(0));
    for (auto _ : state) {
        InboxController inbox(model, [](const QString&, int, std::function<void(QString)>) {});
        inbox.open();
        inbox.window()->repaint();
        bench::untimed(state, [&] { inbox.close(); });
    }
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_SnapshotWhileOpen(benchmark::State& state)
{
    AppModel model;
    model.applyLink(LinkState::Online);
    model.applyView(inboxMesh(0));
    InboxController inbox(model, [](const QString&, int, std::function<void(QString)>) {});
    inbox.open();
    QApplication::processEvents();
    const MeshView a = inboxMesh(1), b = inboxMesh(2);
    bool flip = false;
    for (auto _ : state) {
        model.applyView(flip ? a : b);
        // Paints what the snapshot invalidated, as the event loop would.
        QApplication::processEvents();
        flip = !flip;
    }
}
BENCHMARK(BM_SnapshotWhileOpen)->Unit(benchmark::kMillisecond);

} // namespace

HALYARD_WIDGET_BENCHMARK_MAIN()
