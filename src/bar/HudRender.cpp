/*
 * Builds a standalone heads-up view from a render context. When the model holds neither message,
 * it first seeds a sample confirmation.
 */
#include "bar/HudRender.h"

#include "app/RenderRegistry.h"
#include "bar/HudView.h"
#include "model/AppModel.h"

namespace halyard {

QWidget* renderHeadsUp(RenderContext& ctx)
{
    // Without a model there is nothing to draw, so the caller gets nullptr.
    if (!ctx.model)
        return nullptr;
    AppModel& m = *ctx.model;
    if (!m.notice() && !m.confirmation()) {
        const auto agents = m.agents();
        // The sample names the first agent, or reads "Cleared." when the list is empty.
        m.showConfirmation(agents.isEmpty() ? QStringLiteral("Cleared.")
                                            : QStringLiteral("Sent to %1.").arg(agents.first().name),
                           60);
    }
    auto* view = new HudView(m);
    // No controller sizes this view, so it is fixed to the panel's size.
    view->setFixedSize(int(kHudWidth), int(kHudHeight));
    return view;
}

} // namespace halyard
