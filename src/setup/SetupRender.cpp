/*
 * Builds a setup view for drawing from a flow wired to a fake runner, a home that does not exist
 * and no installed relay. It then presets a join code and, when asked, presses the button.
 */
#include "SetupRender.h"

#include "CommandRunner.h"
#include "SetupFlow.h"
#include "SetupView.h"

#include <QDir>

#include <memory>

namespace halyard {

QWidget* renderSetup(const SetupPreset& preset, bool busy)
{
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->deferred = true;
    SetupFlow::Environment env;
    env.runner = runner.get();
    env.home = QDir::tempPath() + QStringLiteral("/halyard-render-no-home");
    env.relayInstalled = [] { return false; };
    auto* flow = new SetupFlow(preset, env, {});
    auto* view = new SetupView(*flow);
    // The view's ownership means the flow is deleted with it.
    flow->setParent(view);
    // The script lives as long as the view that calls it.
    QObject::connect(view, &QObject::destroyed, [runner] {});
    if (preset.mode == SetupPreset::Mode::Join)
        flow->setCode(QStringLiteral("mfrg-gzdf-mzxw-4yq"));
    if (busy)
        flow->submit();
    return view;
}

} // namespace halyard
