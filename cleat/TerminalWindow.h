#pragma once

#include <QString>

namespace cleat {

// Brings forward the X window of the terminal that a process (a tmux client)
// runs in: the nearest of its ancestors that owns exactly one visible window
// (_NET_WM_PID), found and raised through xdotool on $DISPLAY. False with
// the reason, as the end of a sentence, when it can't.
bool raiseTerminalOf(qint64 pid, QString* why);

} // namespace cleat
