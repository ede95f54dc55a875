#pragma once

#include <memory>

class QObject;

namespace halyard {

class KeyPanel;

// The one factory of the application's floating panels: non-activating,
// floating above other windows, on every desktop, transparent (shape-masked
// without a compositor), and following the theme.
std::unique_ptr<KeyPanel> makePanel();

// A panel's controller watches every event of the application while its
// panel is up (keys, clicks elsewhere). Keeps `watching` in step; false when
// nothing changed.
bool watchApplication(QObject* filter, bool& watching, bool on);

} // namespace halyard
