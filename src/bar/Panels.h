#pragma once

#include <memory>

namespace halyard {

class KeyPanel;

// The one factory of the application's floating panels: non-activating,
// floating above other windows, on every desktop, transparent (shape-masked
// without a compositor), and following the theme.
std::unique_ptr<KeyPanel> makePanel();

} // namespace halyard
