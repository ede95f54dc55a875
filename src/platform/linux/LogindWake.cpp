/*
 * Listens on the system bus for logind's PrepareForSleep signal and emits woke when that signal
 * arrives with false, after a resume. Without a system bus nothing is connected and woke is never
 * emitted.
 */
#include "platform/WakeSignal.h"

#include <QDBusConnection>

namespace halyard {

namespace {

class LogindWake final : public WakeSignal {
    Q_OBJECT
public:
    explicit LogindWake(QObject* parent) : WakeSignal(parent)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected())
            bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(prepareForSleep(bool)));
    }

private slots:
    // Sent with true before sleeping and false after waking.
    void prepareForSleep(bool sleeping)
    {
        if (!sleeping)
            emit woke();
    }
};

} // namespace

// The returned object is owned by the given Qt parent.
WakeSignal* WakeSignal::createSystem(QObject* parent) { return new LogindWake(parent); }

} // namespace halyard

#include "LogindWake.moc"
