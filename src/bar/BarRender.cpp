#include "BarRender.h"

#include "app/RenderRegistry.h"
#include "bar/AgentGroups.h"
#include "bar/AgentsList.h"
#include "bar/BarController.h"
#include "bar/BarGeometry.h"
#include "bar/BarUI.h"
#include "bar/BarView.h"
#include "base/Clock.h"
#include "model/AppModel.h"

#include <QSettings>
#include <QTemporaryDir>

#include <cmath>

namespace halyard {

namespace {

// A bar view with a controller of its own that lives as long as the view.
QWidget* makeBar(RenderContext& ctx, bool expanded)
{
    if (!ctx.model)
        return nullptr;
    auto* holder = new QWidget;
    holder->setAttribute(Qt::WA_TranslucentBackground);
    BarEnvironment env;
    // Rendering must not read or write the user's bar settings.
    env.settings = std::make_shared<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("halyard-render"), QStringLiteral("bar"));
    env.settings->clear();
    auto* ctl = new BarController(ctx.model, env, holder);
    ctl->ui()->setExpanded(expanded);
    const int n = int(glyphs(ctx.model->agents(), Clock::shared().wallMs()).size());
    const int h = int(std::ceil(bar::barHeight(n)));
    holder->setFixedSize(int(bar::kBarWidth), h);
    auto* view = new BarView(*ctx.model, *ctl, nullptr, holder);
    view->setGeometry(0, 0, int(bar::kBarWidth), h);
    return holder;
}

QWidget* makeAgents(RenderContext& ctx)
{
    if (!ctx.model)
        return nullptr;
    auto* list = new AgentsList(*ctx.model, nullptr, nullptr);
    const QList<MachineGroup> gs = groups(ctx.model->view(), ctx.model->agents());
    const int h = int(std::ceil(std::max(bar::kAgentsMinHeight, listHeight(gs, {}))));
    list->setFixedSize(int(bar::kAgentsWidth), h);
    return list;
}

} // namespace

QWidget* renderBar(RenderContext& ctx, bool expanded) { return makeBar(ctx, expanded); }

QWidget* renderAgentsList(RenderContext& ctx) { return makeAgents(ctx); }

} // namespace halyard
