#pragma once

#include "SetupPreset.h"

#include <QSize>

class QWidget;

namespace halyard {

inline constexpr QSize kSetupWindowSize(560, 480);

// The setup window's content for `halyard --render`: its commands go to a
// script that holds them and its home is a folder that does not exist, so
// drawing it never touches the user's connector. `busy` presses the button.
QWidget* renderSetup(const SetupPreset& preset, bool busy);

} // namespace halyard
