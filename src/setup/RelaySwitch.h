#pragma once

#include "SetupPreset.h"

#include <QString>

namespace halyard {

// The confirmation that starts a switch to another kind of relay.
struct RelaySwitch {
    QString title;
    QString text;

    // For mode `local` or `relay`.
    static RelaySwitch forMode(SetupPreset::Mode mode);
    // "Continue" posts "cleat.openSetup" with (mode, replacing); "Cancel" nothing.
    static void answer(SetupPreset::Mode mode, bool continued);
    // The modal alert with "Continue" (default) and "Cancel".
    static void confirm(SetupPreset::Mode mode);
};

} // namespace halyard
