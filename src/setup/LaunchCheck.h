#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace halyard {

class Signing;

// The connector check at start-up: true when the connector may be used (no
// executable, or a signed one). A refused executable has its services
// stopped, then the critical alert "Halyard's connector has been modified"
// is shown (`alert`, modal) with the refusal as its text, and false returns.
struct LaunchCheck {
    static QString alertTitle() { return QStringLiteral("Halyard's connector has been modified"); }

    // Empty members take the real ones.
    std::function<std::optional<QString>()> executable;
    const Signing* signing = nullptr;
    std::function<void(const QString& executable)> stopServices;
    std::function<void(const QString& message)> alert;

    bool run() const;
};

} // namespace halyard
