#include "BarRender.h"

#include "app/RenderRegistry.h"
#include "bar/AgentGroups.h"
#include "bar/AgentsDigest.h"
#include "bar/AgentsList.h"
#include "bar/BarController.h"
#include "bar/BarGeometry.h"
#include "bar/BarUI.h"
#include "bar/BarView.h"
#include "bar/TooltipView.h"
#include "base/Clock.h"
#include "model/AppModel.h"

#include <QSettings>
#include <QVBoxLayout>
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
    const int h = int(std::ceil(bar::barHeight(ctl->digest()->glyphCount())));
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
    const int h = int(std::ceil(std::max(bar::kAgentsMinHeight, list->digest()->listHeight())));
    list->setFixedSize(int(bar::kAgentsWidth), h);
    return list;
}

} // namespace

QWidget* renderBar(RenderContext& ctx, bool expanded) { return makeBar(ctx, expanded); }

QWidget* renderAgentsList(RenderContext& ctx) { return makeAgents(ctx); }

QWidget* renderTooltips(RenderContext&)
{
    // Every shape of the card: a name, a detail line, key caps, and the
    // panel's translucent card; the margins leave room for the shadows.
    auto* sheet = new QWidget;
    sheet->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(20);
    const QList<std::pair<TipContent, bool>> tips{
        {{QStringLiteral("Settings"), std::nullopt, {}}, false},
        {{QStringLiteral("Talk"), QStringLiteral("Say what to do"), {QStringLiteral("Alt"), QStringLiteral("Space")}}, false},
        {{QStringLiteral("Take Halyard with you"), QStringLiteral("Your phone or another computer"), {}}, false},
        {{QStringLiteral("Screenshot"), std::nullopt, {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("4")}}, true},
    };
    for (const auto& [tip, translucent] : tips)
        column->addWidget(new TooltipView(tip, translucent, sheet), 0, Qt::AlignLeft);
    sheet->adjustSize();
    return sheet;
}

} // namespace halyard
