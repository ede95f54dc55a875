// Talk: opening the panel to a field that takes typing (the controller
// exists from launch), and a receipt arriving while a 60-line conversation
// is shown (the model's change, the lines it touched rebuilt, the repaint).

#include "TalkFakes.h"

#include "app/KeyPanel.h"
#include "model/AppModel.h"
#include "talk/ChatController.h"
#include "talk/ChatLines.h"
#include "talk/ChatView.h"
#include "WidgetBench.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace halyard;

namespace {

MeshView mesh()
{
    MeshView v;
    v.me = QStringLiteral("m1");
    v.connected = true;
    MachineState ms;
    ms.machine.id = QStringLiteral("m1");
    ms.machine.name = QStringLiteral("laptop");
    for (int i = 0; i < 40; ++i) {
        Agent a;
        a.id = QStringLiteral("agent-%1").arg(i);
        a.machine = ms.machine.id;
        a.kind = QStringLiteral("claude");
        a.name = QStringLiteral("agent%1").arg(i);
        a.title = QStringLiteral("Task %1").arg(i);
        a.status = QStringLiteral("idle");
        ms.agents << a;
    }
    v.machines << ms;
    v.online << ms.machine.id;
    return v;
}

ChatEntry line(int i)
{
    ChatEntry e;
    e.id = QUuid::createUuid();
    const int kind = i % 4;
    e.role = kind == 0 || kind == 2 ? ChatEntry::Role::Me : ChatEntry::Role::Cleat;
    e.state = kind == 3 ? ChatEntry::State::Answer : ChatEntry::State::Ok;
    e.text = kind == 3 ? QStringLiteral("**agent%1** is running the tests; `npm test` shows 212 passing.").arg(i)
                       : QStringLiteral("agent%1: please look at the flaky login test number %2").arg(i % 40).arg(i);
    e.to = kind == 2 ? std::optional<QString>(QStringLiteral("agent%1").arg(i % 40)) : std::nullopt;
    return e;
}

void BM_OpenToTypeableField(benchmark::State& state)
{
    test::TalkFakes fakes;
    AppModel model;
    model.applyView(mesh());
    for (int i = 0; i < 20; ++i)
        model.appendChat(line(i));
    ChatController chat(model, fakes.services());
    for (auto _ : state) {
        chat.open(false);
        chat.panel()->repaint();
        // Typeable: the panel holds the window system's focus and the field is its focus widget.
        const auto typeable = [&] {
            return QGuiApplication::focusWindow() == chat.panel()->windowHandle()
                && chat.panel()->focusWidget() == chat.view()->field();
        };
        while (!typeable())
            QApplication::processEvents();
        bench::untimed(state, [&] { chat.close(); });
    }
}
BENCHMARK(BM_OpenToTypeableField)->Unit(benchmark::kMillisecond);

void BM_ReceiptRelayout(benchmark::State& state)
{
    test::TalkFakes fakes;
    AppModel model;
    model.applyView(mesh());
    for (int i = 0; i < AppModel::kMaxChat; ++i)
        model.appendChat(line(i));
    ChatController chat(model, fakes.services());
    chat.open(false);
    QApplication::processEvents();
    int n = AppModel::kMaxChat;
    for (auto _ : state) {
        // What a receipt does: the waiting line settles, an answer is added
        // (and the oldest line leaves).
        ChatEntry mine = line(0);
        mine.state = ChatEntry::State::Waiting;
        bench::untimed(state, [&] { model.appendChat(mine); });
        model.updateChat(mine.id, [](ChatEntry& e) { e.state = ChatEntry::State::Ok; });
        model.appendChat(line(++n * 4 + 3));
        QApplication::processEvents();
        chat.panel()->repaint();
    }
}
BENCHMARK(BM_ReceiptRelayout)->Unit(benchmark::kMillisecond);

} // namespace

HALYARD_WIDGET_BENCHMARK_MAIN()
