#include "bar/Panels.h"

#include "app/KeyPanel.h"
#include "style/ThemeStore.h"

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

} // namespace halyard
