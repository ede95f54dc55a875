#pragma once

#include <QString>

namespace halyard {

// The set-up window's stand-in names the command that creates a mesh, ready
// to paste: the connector beside this program (or "cleat" on the PATH), the
// local relay, and this computer's name, each quoted for the shell.
QString cleatInitCommand(const QString& program, const QString& machineName);
QString shellQuoted(const QString& word);

} // namespace halyard
