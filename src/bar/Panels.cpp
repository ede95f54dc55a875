/*
 * Builds the application's floating panels with a 416×400 starting size and theme registration,
 * and switches an application-wide event filter on or off.
 */
#include "bar/Panels.h"

#include "app/KeyPanel.h"
#include "style/ThemeStore.h"

#include <QApplication>

namespace halyard {

std::unique_ptr<KeyPanel> makePanel()
{
    auto panel = std::make_unique<KeyPanel>();
    panel->resize(416, 400);
    panel->setNonActivating(true);
    panel->setTranslucent(true);
    ThemeStore::shared().registerWindow(panel.get());
    return panel;
}

bool watchApplication(QObject* filter, bool& watching, bool on)
{
    // An unchanged state does nothing, so the filter is never installed twice or removed when
    // absent.
    if (on == watching)
        return false;
    watching = on;
    if (on)
        qApp->installEventFilter(filter);
    else
        qApp->removeEventFilter(filter);
    return true;
}

} // namespace halyard
