#pragma once

#include <QObject>
#include <QString>

namespace halyard {

// How the setup window opens next.
struct SetupPreset {
    enum class Mode { Relay, Local, Join };
    Mode mode = Mode::Local;
    bool replacing = false; // the user is switching an existing setup
    bool operator==(const SetupPreset&) const = default;
};

// The in-process "cleat.openSetup" notification: any part may ask the
// application to reopen setup with a preset. Delivered on the main loop.
class SetupRequests final : public QObject {
    Q_OBJECT
public:
    static SetupRequests& shared();
    // Queued, so the sender finishes its own work first.
    void postOpenSetup(const SetupPreset& preset);

signals:
    void openSetup(const halyard::SetupPreset& preset);
};

} // namespace halyard

Q_DECLARE_METATYPE(halyard::SetupPreset)
