#pragma once

#include <QStringList>

namespace cleat {

// Runs every command-line verb except `serve`. Success returns 0; a failure
// prints one line starting with "cleat: " to stderr and returns 1.
int runCommand(const QStringList& args);

} // namespace cleat
