/*
 * Finds which user owns the TCP socket listening on a given host and port by reading the kernel's
 * /proc/net/tcp tables. listenerOwner scans one table's rows and keeps listening rows whose hex
 * port matches. It decodes the hex local address and accepts it when it equals the wanted address
 * or is a wildcard, returning that row's uid. foreignListener runs this over the IPv4 and IPv6
 * tables and turns a uid other than the process's own into a message.
 */
#include "ListenerOwner.h"

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QtEndian>

#include <unistd.h>

#include <cstring>

namespace halyard {

namespace {

constexpr char kListening[] = "0A";

// The kernel prints each 32-bit word of the address as a number in the
// machine's byte order.
std::optional<QHostAddress> addressOf(const QByteArray& hex)
{
    // 8 hex digits are one IPv4 address and 32 are IPv6; any other length is refused.
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype at = 0; at < hex.size(); at += 8) {
        bool ok = false;
        const quint32 word = hex.mid(at, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        // Appending each word's bytes in the machine's own order undoes the kernel's printing: on
        // a little-endian machine 0100007F becomes bytes 7F 00 00 01, read big-endian as
        // 127.0.0.1.
        bytes.append(reinterpret_cast<const char*>(&word), 4);
    }
    if (bytes.size() == 4)
        return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
    Q_IPV6ADDR v6;
    std::memcpy(v6.c, bytes.constData(), 16);
    return QHostAddress(v6);
}

bool covers(const QHostAddress& listening, const QHostAddress& wanted)
{
    if (listening.isEqual(wanted, QHostAddress::ConvertV4MappedToIPv4))
        return true;
    // A listener on the IPv4 or IPv6 wildcard address is taken to serve the wanted host too.
    return listening == QHostAddress(QHostAddress::AnyIPv4) || listening == QHostAddress(QHostAddress::AnyIPv6);
}

} // namespace

std::optional<uint> listenerOwner(const QByteArray& table, const QString& host, int port)
{
    QHostAddress wanted(host);
    if (host == QLatin1String("localhost"))
        wanted = QHostAddress(QHostAddress::LocalHost);
    if (wanted.isNull())
        return std::nullopt;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const QList<QByteArray> lines = table.split('\n');
    // Row 0 is the column header, so scanning starts at 1; simplified collapses the padding so the
    // fields split on single spaces.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 8 || f[3] != kListening)
            continue;
        const QByteArray local = f[1];
        const int colon = int(local.indexOf(':'));
        bool ok = false;
        // The port column is hex: 1F90 is port 8080.
        if (colon < 0 || local.mid(colon + 1).toInt(&ok, 16) != port || !ok)
            continue;
        const auto address = addressOf(local.left(colon));
        if (!address || !covers(*address, wanted))
            continue;
        const uint uid = f[7].toUInt(&ok);
        // The first matching row wins, even if later rows also match.
        if (ok)
            return uid;
    }
    return std::nullopt;
}

std::optional<QString> foreignListener(const QString& host, int port)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const auto uid = listenerOwner(f.readAll(), host, port);
        // Only a uid different from the process's real uid produces a message; an unreadable table
        // is skipped and the other one is still checked.
        if (uid && *uid != ::getuid())
            return QStringLiteral("The program listening on %1:%2 belongs to another user of this computer, so the "
                                  "connector's token was not sent to it.")
                .arg(host)
                .arg(port);
    }
    return std::nullopt;
}

} // namespace halyard
