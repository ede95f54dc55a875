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
    auto* ui = new InboxUI;
    if (agentDetail) {
        const QList<Item> items = model.inbox();
        if (items.isEmpty() || !model.agent(items.first().agent))
            return nullptr;
        ui->setDetail(items.first().agent);
    }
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
