#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace halyard::platform {

// Whether `name` has an owner on `bus`, answered later on `context`'s thread.
// Asking the bus first matters: a call to an unowned name could start a
// server by activation.
void askNameHasOwner(const QDBusConnection& bus, const QString& name, QObject* context,
                     std::function<void(bool)> answer);

} // namespace halyard::platform
