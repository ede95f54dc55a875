#include "SetupRender.h"

#include "CommandRunner.h"
#include "SetupFlow.h"
#include "SetupView.h"
#include "app/RenderRegistry.h"

#include <QDir>

#include <memory>

namespace halyard {

namespace {

constexpr QSize kSetupSize(560, 480);

// A view whose flow never reaches the user's connector: commands go to a
// script that holds them, the home is a folder that does not exist.
QWidget* makeSetup(SetupPreset preset, bool busy)
{
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->deferred = true;
    SetupFlow::Environment env;
    env.runner = runner.get();
    env.home = QDir::tempPath() + QStringLiteral("/halyard-render-no-home");
    env.relayInstalled = [] { return false; };
    auto* flow = new SetupFlow(preset, env, {});
    auto* view = new SetupView(*flow);
    flow->setParent(view);
    QObject::connect(view, &QObject::destroyed, [runner] {});
    if (preset.mode == SetupPreset::Mode::Join)
        flow->setCode(QStringLiteral("mfrg-gzdf-mzxw-4yq"));
    if (busy)
        flow->submit();
    return view;
}

} // namespace

void registerSetupRenderViews()
{
    using Mode = SetupPreset::Mode;
    auto& views = renderViews();
    views.insert(QStringLiteral("setup"), {[](RenderContext&) { return makeSetup({Mode::Local, false}, false); }, kSetupSize});
    views.insert(QStringLiteral("setup-relay"),
                 {[](RenderContext&) { return makeSetup({Mode::Relay, false}, false); }, kSetupSize});
    views.insert(QStringLiteral("setup-join"),
                 {[](RenderContext&) { return makeSetup({Mode::Join, false}, false); }, kSetupSize});
    views.insert(QStringLiteral("setup-replacing"),
                 {[](RenderContext&) { return makeSetup({Mode::Local, true}, false); }, kSetupSize});
    views.insert(QStringLiteral("setup-busy"),
                 {[](RenderContext&) { return makeSetup({Mode::Local, false}, true); }, kSetupSize});
}

} // namespace halyard
