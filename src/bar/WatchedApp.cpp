/*
 * Finds the watched application's windows by comparing WM_CLASS class without regard to case.
 * slimWindow also matches the instance name and returns the first such window narrower than
 * bar::kSlimWindowWidth.
 */
#include "bar/WatchedApp.h"

#include "bar/BarGeometry.h"

#include "base/Prefs.h"

namespace halyard {

WatchedApp WatchedApp::fromPrefs(const Prefs& prefs) { return {prefs.watchedAppClass(), prefs.watchedAppName()}; }

namespace {
bool isOf(const platform::WindowInfo& w, const WatchedApp& app)
{
    // An unset app matches no window, so isRunning gives false and slimWindow gives none.
    return app.isSet() && w.cls.compare(app.cls, Qt::CaseInsensitive) == 0;
}
} // namespace

bool isRunning(const QList<platform::WindowInfo>& windows, const WatchedApp& app)
{
    for (const auto& w : windows) {
        if (isOf(w, app))
            return true;
    }
    return false;
}

std::optional<QRectF> slimWindow(const QList<platform::WindowInfo>& windows, const WatchedApp& app)
{
    for (const auto& w : windows) {
        if (!isOf(w, app))
            continue;
        // An empty name accepts every instance.
        if (!app.name.isEmpty() && w.instance.compare(app.name, Qt::CaseInsensitive) != 0)
            continue;
        if (w.frame.width() < bar::kSlimWindowWidth)
            return w.frame;
    }
    return std::nullopt;
}

} // namespace halyard
