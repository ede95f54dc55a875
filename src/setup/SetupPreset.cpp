/*
 * Keeps one process-wide request hub, created on first use and never deleted, whose posts emit
 * `openSetup` from its event loop.
 */
#include "SetupPreset.h"

#include <QMetaObject>

namespace halyard {

SetupRequests& SetupRequests::shared()
{
    static SetupRequests* hub = new SetupRequests;
    return *hub;
}

void SetupRequests::postOpenSetup(const SetupPreset& preset)
{
    QMetaObject::invokeMethod(this, [this, preset] { emit openSetup(preset); }, Qt::QueuedConnection);
}

} // namespace halyard
