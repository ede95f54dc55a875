#pragma once

#include <QString>
#include <QStringList>

namespace cleat {

// Runs every command-line verb except `serve`. Success returns 0; a failure
// prints one line starting with "cleat: " to stderr and returns 1.
int runCommand(const QStringList& args);

// Prints a line of result text to stdout.
void say(const QString& line);
// Prints "cleat: " + message to stderr and returns the failing exit status.
int fail(const QString& message);

} // namespace cleat
