#pragma once

// The one application whose slim edge window the bar keeps clear of. It is
// named by the preferences: its WM_CLASS class and the WM_CLASS instance of
// the slim window (empty: any). An empty class watches nothing.

#include "platform/WindowList.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace halyard {

class Prefs;

struct WatchedApp {
    QString cls;
    QString name;

    bool isSet() const { return !cls.isEmpty(); }
    static WatchedApp fromPrefs(const Prefs& prefs);
    bool operator==(const WatchedApp&) const = default;
};

// The application counts as running while any of its windows is mapped.
bool isRunning(const QList<platform::WindowInfo>& windows, const WatchedApp& app);
// The frontmost of its windows narrower than the slim limit.
std::optional<QRectF> slimWindow(const QList<platform::WindowInfo>& windows, const WatchedApp& app);

} // namespace halyard
