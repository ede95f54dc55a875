/*
 * Schedules a trimmed reply through the model's delayed send. If delivery fails before any request
 * is made, the text returns to the box it came from.
 */
#include "conversation/SendReply.h"

#include "conversation/InboxLogic.h"
#include "conversation/UnsentText.h"
#include "model/AppModel.h"

#include <QPointer>

namespace halyard {

bool sendReply(AppModel& model, const QString& agentId, const QString& text, const std::optional<QString>& itemId)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QJsonObject body = inbox::promptBody(agentId, trimmed, itemId);
    // Matches the key ItemCard gives its reply box, so restored text reappears in the same box.
    const QString key = itemId ? QStringLiteral("item:") + *itemId : QStringLiteral("agent:") + agentId;
    // The guarded pointer lets the delayed callback do nothing if the model is gone.
    QPointer<AppModel> self(&model);
    model.schedule(inbox::sendingLabel(model.agent(agentId), trimmed), itemId, [self, body, key, trimmed] {
        if (!self)
            return;
        self->act(body, [key, trimmed](const Receipt& r) {
            // Nothing reached the connector: the text goes back into its box.
            if (!r.ok && r.req.isEmpty())
                unsent::restore(key, trimmed);
        });
    });
    return true;
}

} // namespace halyard
