#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace halyard {

// The owner of the TCP socket listening on host:port, from the text of
// /proc/net/tcp or /proc/net/tcp6 (a listener on every address counts too).
std::optional<uint> listenerOwner(const QByteArray& table, const QString& host, int port);

// Before the connector's token goes out: a sentence when the socket listening
// on host:port belongs to another user of this computer, else nothing (also
// when nothing listens there, which the connection then finds out).
std::optional<QString> foreignListener(const QString& host, int port);

} // namespace halyard
