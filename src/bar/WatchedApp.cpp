#include "bar/WatchedApp.h"

#include "bar/BarGeometry.h"

#include <QSettings>

namespace halyard {

WatchedApp WatchedApp::fromSettings(const QSettings& settings)
{
    return {settings.value(QStringLiteral("watchedAppClass")).toString(),
            settings.value(QStringLiteral("watchedAppName")).toString()};
}

namespace {
bool isOf(const platform::WindowInfo& w, const WatchedApp& app)
{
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
        if (!app.name.isEmpty() && w.instance.compare(app.name, Qt::CaseInsensitive) != 0)
            continue;
        if (w.frame.width() < bar::kSlimWindowWidth)
            return w.frame;
    }
    return std::nullopt;
}

} // namespace halyard
