// The peek: a 2-second poll of an unchanged 40-message transcript through
// the real client and a local HTTP server (CPU is the main thread's time),
// the first paint of a 200-message peek, and the process's resident memory
// with five popped-out peek windows.

#include "FakeConnector.h"

#include "app/FirstMouseHostingView.h"
#include "model/AppModel.h"
#include "peek/PeekController.h"
#include "peek/PeekFrame.h"
#include "peek/PeekLoader.h"
#include "peek/PeekView.h"
#include "WidgetBench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace halyard;

namespace {

// A fixed time in milliseconds, so every run builds the same transcript and timestamps.
constexpr qint64 kNow = 1'780'000'000'000;

// Roles cycle me, assistant, tool; message i is (count − i) × 20 s before kNow, so with 40
// messages the first is 800 s old and the last 20 s old. One subagent started 95 s earlier; the
// JSON is compact.
QByteArray transcript(int count)
{
    QJsonArray msgs;
    for (int i = 0; i < count; ++i)
        msgs << QJsonObject{{"role", i % 3 == 0 ? "me" : i % 3 == 1 ? "assistant" : "tool"},
                            {"text", QString("Step %1: the tests in **module %1** pass; `cargo test` took 4.2 s. "
                                         "Next I'll look at the flaky one.").arg(i)},
                            {"ts", kNow - (count - i) * 20'000}};
    const QJsonArray subs{QJsonObject{{"description", "Run the login test 20 times"}, {"started", kNow - 95'000}}};
    return QJsonDocument(QJsonObject{{"messages", msgs}, {"subagents", subs}, {"model", "claude-sonnet-4-5"},
                                     {"branch", "main"}, {"screen", "$ cargo test\n  test result: ok. 212 passed"}})
        .toJson(QJsonDocument::Compact);
}

// One working agent, a1 on machine m1, which every peek benchmark opens.
MeshView oneAgent()
{
    MeshView v;
    v.me = "m1";
    v.online << "m1";
    MachineState ms;
    ms.machine.id = "m1";
    ms.machine.name = "desk";
    ms.machine.primary = true;
    Agent a;
    a.id = "a1";
    a.machine = "m1";
    a.kind = "claude";
    a.name = "otter";
    a.title = "Fix the flaky login test";
    a.cwd = "/home/dev/src/app";
    a.status = "working";
    ms.agents << a;
    v.machines << ms;
    return v;
}

// This process's VmRSS in kB, or 0 when the line is not found.
qint64 rssKb()
{
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The server returns the same body on every request, so after the first load each timed fetch
// brings unchanged data, and the redraws counter shows how many of them still emitted dataChanged.
void BM_UnchangedPoll40(benchmark::State& state)
{
    test::FakeConnector connector;
    const std::string body = transcript(40).toStdString();
    connector.server.Post("/api/peek", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    AppModel model;
    int answers = 0;
    // Each read comes back before the next goes out.
    auto request = PeekLoader::modelRequest(model);
    // Wraps the model's request so each answer bumps answers before being passed on to the loader.
    PeekLoader counted([&](const QJsonObject& b, std::function<void(std::optional<QByteArray>, int)> done) {
        request(b, [&, done](std::optional<QByteArray> bytes, int status) {
            ++answers;
            done(std::move(bytes), status);
        });
    });
    counted.start("a1");
    counted.stop();
    // Waits for the first answer outside the timed loop, so the initial load is not measured.
    while (answers < 1)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!counted.data())
        state.SkipWithError("no transcript");
    int changes = 0;
    // Connected only after the first load, so its dataChanged is not counted as a redraw.
    QObject::connect(&counted, &PeekLoader::dataChanged, [&] { ++changes; });
    for (auto _ : state) {
        const int before = answers;
        counted.fetch();
        // Each iteration is one fetch and waits until the answer count moves.
        while (answers == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.counters["redraws"] = changes;
}
// Thread CPU of the main thread, which is what a poll takes from the UI.
BENCHMARK(BM_UnchangedPoll40)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_FirstPaint200(benchmark::State& state)
{
    AppModel model;
    model.applyLink(LinkState::Online);
    model.applyView(oneAgent());
    const QByteArray answer = transcript(200);
    for (auto _ : state) {
        // The request answers synchronously with status 200, so the data exists before the view is
        // built; setLimit(200) keeps all 200 messages.
        PeekLoader loader([&](const QJsonObject&, auto done) { done(answer, 200); });
        loader.setLimit(200);
        loader.start("a1");
        loader.stop();
        PeekFrame frame(new PeekView(model, loader, "a1", false, [] {}, [](const QString&) {}), true);
        frame.resize(520, 560);
        frame.show();
        // repaint paints synchronously, so the timed part ends with the first paint done; hiding
        // is untimed.
        frame.repaint();
        bench::untimed(state, [&] { frame.hide(); });
    }
}
BENCHMARK(BM_FirstPaint200)->Unit(benchmark::kMillisecond);

void BM_FivePoppedOut(benchmark::State& state)
{
    AppModel model;
    model.applyLink(LinkState::Online);
    model.applyView(oneAgent());
    const QByteArray answer = transcript(40);
    PeekEnvironment env;
    // Answers at once with the 40-message transcript, so popping out needs no server.
    env.request = [answer](const QJsonObject&, std::function<void(std::optional<QByteArray>, int)> done) {
        done(answer, 200);
    };
    // Read before the controller exists, so the two counters show the cost of the five windows.
    const qint64 before = rssKb();
    for (auto _ : state) {
        PeekController peek(&model, env);
        for (int i = 0; i < 5; ++i)
            peek.popOut("a1");
        for (QWidget* w : peek.poppedWindows())
            w->repaint();
        QApplication::processEvents();
        // kB divided by 1024 gives MB.
        state.counters["rss_mb"] = double(rssKb()) / 1024;
        state.counters["rss_before_mb"] = double(before) / 1024;
    }
}
BENCHMARK(BM_FivePoppedOut)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

HALYARD_WIDGET_BENCHMARK_MAIN()
