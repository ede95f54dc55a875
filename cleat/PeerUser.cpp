/*
 * Finds which user owns a loopback TCP connection by reading the kernel's socket tables;
 * socketOwner scans one table's text, and loopbackPeerUid tries the IPv4 table, then the IPv6 one.
 */
#include "PeerUser.h"

#include <QFile>
#include <QList>

namespace cleat {

namespace {

int portOf(const QByteArray& address)
{
    bool ok = false;
    // The port follows the last colon in hex, so "0100007F:1F90" gives 8080; text that does not
    // parse gives -1.
    const int port = address.mid(address.lastIndexOf(':') + 1).toInt(&ok, 16);
    return ok ? port : -1;
}

} // namespace

std::optional<uint> socketOwner(const QByteArray& table, int clientPort, int serverPort)
{
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const QList<QByteArray> lines = table.split('\n');
    // Starting at 1 skips the header row.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 8)
            continue;
        // Only the client's end of the connection matches: its local port is clientPort and its
        // remote port is serverPort.
        if (portOf(f[1]) != clientPort || portOf(f[2]) != serverPort)
            continue;
        bool ok = false;
        const uint uid = f[7].toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

std::optional<uint> loopbackPeerUid(int clientPort, int serverPort)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        if (const auto uid = socketOwner(f.readAll(), clientPort, serverPort))
            return uid;
    }
    return std::nullopt;
}

} // namespace cleat
