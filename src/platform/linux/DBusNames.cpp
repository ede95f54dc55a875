/*
 * Asks the bus daemon NameHasOwner without blocking and hands the boolean to `answer` through
 * `context`'s event loop.
 */
#include "platform/linux/DBusNames.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace halyard::platform {

void askNameHasOwner(const QDBusConnection& bus, const QString& name, QObject* context,
                     std::function<void(bool)> answer)
{
    if (!bus.isConnected()) {
        // Queued, so even without a bus the answer comes later, never during this call.
        QMetaObject::invokeMethod(context, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("NameHasOwner"));
    m << name;
    // The watcher is parented to `context`; if `context` is destroyed first, the watcher goes with
    // it and `answer` is never called.
    auto* w = new QDBusPendingCallWatcher(bus.asyncCall(m, 2000), context);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, context, [w, answer] {
        QDBusPendingReply<bool> r = *w;
        // An error or a timeout counts as no owner.
        answer(!r.isError() && r.value());
        w->deleteLater();
    });
}

} // namespace halyard::platform
