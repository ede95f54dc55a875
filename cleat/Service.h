#pragma once

#include <QStringList>

// Background processes of the connector: `cleat up`, the connector and relay
// services (systemd user units when a user manager runs, otherwise detached
// processes tracked by pid files in the home) and the local relay itself.
namespace cleat {

constexpr const char* kRelayHost = "127.0.0.1";
constexpr int kRelayPort = 7718;

// `up [--demo | --scenario FILE] [--addr HOST:PORT]`
int runUp(const QStringList& args);
// `service install|restart|repair|uninstall|install-relay|uninstall-relay`
int runService(const QStringList& args);

} // namespace cleat
