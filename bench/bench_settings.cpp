// The settings window: from opening (model read, whole form built, window
// shown) to its first paint, and a press of a theme tile until every open
// window (settings, the Inbox with 40 items, a setup-sized window) has been
// rebuilt and painted in the new theme.

#include "app/KeyPanel.h"
#include "app/WindowBox.h"
#include "style/Themed.h"
#include "conversation/InboxController.h"
#include "model/AppModel.h"
#include "platform/LoginItem.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsView.h"
#include "setup/CommandRunner.h"
#include "style/ThemeStore.h"
#include "WidgetBench.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace halyard;

namespace {

// Builds the view both benchmarks load: one online, primary machine "m0" that is also `me`. It has
// 40 blocked agents, each with one question item offering two options, so the Inbox opens with 40
// items.
MeshView smallMesh()
{
    MeshView v;
    v.me = QStringLiteral("m0");
    v.connected = true;
    MachineState ms;
    ms.machine.id = QStringLiteral("m0");
    ms.machine.name = QStringLiteral("workstation");
    ms.machine.primary = true;
    for (int i = 0; i < 40; ++i) {
        Agent a;
        a.id = QStringLiteral("agent-%1").arg(i);
        a.machine = ms.machine.id;
        a.kind = QStringLiteral("claude");
        a.name = QStringLiteral("agent%1").arg(i);
        a.status = QStringLiteral("blocked");
        ms.agents << a;
        Item it;
        it.id = QStringLiteral("item-%1").arg(i);
        it.agent = a.id;
        it.kind = QStringLiteral("question");
        it.title = QStringLiteral("Which way for step %1?").arg(i);
        // The first option passes true as its third field and the second passes nullopt; what that
        // field means comes from Option's declaration.
        it.options = QList<Option>{{1, QStringLiteral("This way"), true}, {2, QStringLiteral("That way"), std::nullopt}};
        ms.inbox << it;
    }
    v.online << ms.machine.id;
    v.machines << ms;
    return v;
}

// Pairs a settings window with fake command-running and login-item objects, so the form can be
// built without touching the real system.
struct Settings {
    FakeCommandRunner runner;
    FakeLoginItem login;
    std::unique_ptr<SettingsModel> model;
    WindowBox window;

    explicit Settings(AppModel& app)
        : window(QStringLiteral("Halyard Settings"), QSize(500, 720), [this, &app] {
              if (!model) {
                  SettingsModel::Environment env;
                  env.runner = &runner;
                  env.loginItem = &login;
                  model = std::make_unique<SettingsModel>(env, SettingsModel::Callbacks{});
              }
              return new SettingsView(*model, app, SettingsSections{});
          })
    {
        // Resetting the model on close pairs with the lazy creation in the builder, so each
        // open-to-paint iteration includes reading the model again rather than reusing a kept one.
        QObject::connect(&window, &WindowBox::closed, [this] { model.reset(); });
    }
};

void BM_SettingsOpenToFirstPaint(benchmark::State& state)
{
    AppModel app;
    app.applyLink(LinkState::Online);
    app.applyView(smallMesh());
    Settings settings(app);
    // Each timed iteration covers show plus a synchronous repaint; the close, which also drops the
    // model, runs inside bench::untimed.
    for (auto _ : state) {
        settings.window.show();
        settings.window.window()->repaint();
        bench::untimed(state, [&] { settings.window.close(); });
    }
}
BENCHMARK(BM_SettingsOpenToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_ThemeTileRethemesOpenWindows(benchmark::State& state)
{
    AppModel app;
    app.applyLink(LinkState::Online);
    app.applyView(smallMesh());
    Settings settings(app);
    settings.window.show();
    // The callback given to the InboxController does nothing, so whatever the Inbox asks it to do
    // is dropped during the benchmark.
    InboxController inbox(app, [](const QString&, int, std::function<void(QString)>) {});
    inbox.open();
    WindowBox other(QStringLiteral("Set up Halyard"), QSize(560, 480),
                    [] { return new QLabel(QStringLiteral("A window that follows the theme")); });
    other.show();
    // Lets the three windows finish showing before the loop starts, so their first layout isn't
    // counted in the first theme change.
    QApplication::processEvents();
    bool light = false;
    for (auto _ : state) {
        // Flipping between the two theme names means each iteration sets a choice different from
        // the one before.
        light = !light;
        ThemeStore::shared().setChoice(light ? QStringLiteral("cleat-light") : QStringLiteral("tokyo-night"));
        // The rebuilt trees are laid out and painted, the old ones deleted.
        QApplication::processEvents();
        // repaint() paints each window at once instead of waiting for a queued paint event, so the
        // painting falls inside the timed iteration.
        settings.window.window()->repaint();
        inbox.window()->repaint();
        other.window()->repaint();
    }
    // Reports how many windows the theme store had registered, which shows how many windows the
    // rethemes reached.
    state.counters["windows"] = ThemeStore::shared().registeredWindows();
}
BENCHMARK(BM_ThemeTileRethemesOpenWindows)->Unit(benchmark::kMillisecond);

} // namespace

HALYARD_WIDGET_BENCHMARK_MAIN()
