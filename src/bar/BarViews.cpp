/*
 * Builds the bar view and the agents list, each inside a Themed host that creates its content
 * through a factory, and hands both hosts to the controller.
 */
#include "bar/BarViews.h"

#include "bar/AgentsList.h"
#include "bar/BarController.h"
#include "bar/BarView.h"
#include "style/Themed.h"

namespace halyard {

void installBarViews(BarController& ctl, AppModel& model)
{
    auto* bar = new Themed([&ctl, &model] { return new BarView(model, ctl); });
    auto* list = new Themed([&ctl, &model] { return new AgentsList(model, &ctl); });
    bar->setObjectName(QStringLiteral("BarHost"));
    list->setObjectName(QStringLiteral("AgentsHost"));
    ctl.setViews(bar, list);
}

} // namespace halyard
