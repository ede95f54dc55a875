#include "conversation/InboxRender.h"

#include "app/RenderRegistry.h"
#include "conversation/InboxLogic.h"
#include "conversation/InboxUI.h"
#include "conversation/InboxView.h"
#include "model/AppModel.h"

#include <cmath>

namespace halyard {

// The view with a state of its own that lives as long as the view. Nothing
// is read from a connector while rendering.
QWidget* renderInbox(RenderContext& ctx, bool agentDetail)
{
    if (!ctx.model)
        return nullptr;
    AppModel& model = *ctx.model;
    std::optional<QString> detail;
    if (agentDetail) {
        // The first agent with an item; a scenario whose items come later
        // still shows an agent: its first one.
        for (const Item& item : model.inbox())
            if (model.agent(item.agent)) {
                detail = item.agent;
                break;
            }
        if (!detail && !model.agents().isEmpty())
            detail = model.agents().first().id;
        if (!detail)
            return nullptr;
    }
    auto* ui = new InboxUI;
    if (detail)
        ui->setDetail(*detail);
    auto* view = new InboxView(model, *ui, {}, [](const QString&, int, std::function<void(QString)>) {});
    ui->setParent(view);
    inbox::HeightInput in;
    in.detailShown = agentDetail;
    in.items = model.inbox();
    in.barExists = true;
    view->resize(int(inbox::kWidth), 600);
    in.contentHeight = view->measuredHeight();
    view->setFixedSize(int(inbox::kWidth), int(std::ceil(inbox::windowHeight(in))));
    return view;
}

} // namespace halyard
