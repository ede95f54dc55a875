#pragma once

#include <QByteArray>

#include <optional>

namespace cleat {

// The owner of the loopback TCP connection whose client side uses
// clientPort and whose server side uses serverPort, from the text of
// /proc/net/tcp or /proc/net/tcp6.
std::optional<uint> socketOwner(const QByteArray& table, int clientPort, int serverPort);
// The same, read from /proc for both address families.
std::optional<uint> loopbackPeerUid(int clientPort, int serverPort);

} // namespace cleat
