#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace halyard {

// The longest host name ssh is handed (a DNS name's limit).
constexpr int kMaxSshHostLength = 253;

// Why `host` can't be handed to ssh, or nothing. A host of the user's own
// ~/.ssh/config list (`configHosts`) is taken as written there, as long as it
// can't read as an option; anything else must be a plain host name: letters,
// digits, dots, hyphens and underscores, starting with a letter or digit.
// Shared by the app (before asking) and the connector (before running ssh).
std::optional<QString> sshHostProblem(const QString& host, const QStringList& configHosts = {});

} // namespace halyard
