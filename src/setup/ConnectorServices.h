#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace halyard {

// The connector's two background services as Halyard sees them. `cleat
// service ...` writes and removes them; Halyard only reads what they run:
// systemd user units (dev.cleat.connector.service, dev.cleat.relay.service)
// when a user manager runs them, otherwise the connector's pid files in its
// home (connector.pid, relay.pid).
namespace services {

inline const QStringList& labels()
{
    static const QStringList l{QStringLiteral("dev.cleat.connector"), QStringLiteral("dev.cleat.relay")};
    return l;
}

// $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user.
QString unitDir();
QString unitPath(const QString& label);
// connector.pid or relay.pid in the connector home.
QString pidFilePath(const QString& label);

// The program a unit file starts: the first word of ExecStart (quotes and
// escapes as systemd reads them), or none.
std::optional<QString> unitProgram(const QByteArray& unitText);

// The relay service is installed in either form.
bool relayInstalled();

// Stops every service of the two labels whose program is `executable`
// (symbolic links resolved): `systemctl --user stop` for a unit, SIGTERM for
// a pid file's live process. Anything unreadable is skipped; nothing is
// removed, so a later install or repair brings them back.
void stopServicesOf(const QString& executable);

} // namespace services
} // namespace halyard
