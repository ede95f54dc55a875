#pragma once

#include <QObject>

namespace halyard {

// Tells when the computer woke from sleep. The base class never fires by
// itself; tests emit woke() by hand.
class WakeSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The system's signal (logind's PrepareForSleep on the system bus);
    // silent when there is no system bus.
    static WakeSignal* createSystem(QObject* parent);

signals:
    void woke();
};

} // namespace halyard
