#pragma once

#include "MeshFiles.h"

#include <QString>
#include <QStringList>

#include <optional>

// The relay is an MQTT broker (Mosquitto). This is everything about it that is
// not a client: where a relay URL points, the local broker's files in the
// home, its logins, and the `cleat relay` process that runs it.
namespace cleat {

// http://HOST[:PORT] is plain MQTT, https://HOST[:PORT] MQTT over TLS.
struct RelayAddress {
    QString host;
    int port = 0;
    bool tls = false;
};
std::optional<RelayAddress> relayAddress(const QString& url, QString* error);

// True when an MQTT broker (any broker) answers a CONNECT at host:port.
bool brokerAnswers(const QString& host, int port, int timeoutMs = 500);

// The local relay's folder in the home: configuration, logins, persistence.
QString relayDir();
// Writes the broker's configuration for a listener on 127.0.0.1:port.
bool writeBrokerConfig(int port, QString* error);
// Adds or replaces the mesh's login in the local relay's password file; a
// running relay takes it within a second.
bool registerRelayLogin(const MeshCredentials& creds, QString* error);
// The password file line for a login (Mosquitto's PBKDF2-SHA512 form).
QByteArray passwordLine(const QString& user, const QString& password);

// Shares the local relay of mesh on the tailnet (Tailscale terminates TLS on
// port 8443 and hands plain MQTT to the relay); returns its https:// address
// there, or says honestly why not.
std::optional<QString> shareOnTailnet(const MeshConfig& mesh, QString* error);

// `cleat relay [--port N]`: runs Mosquitto on 127.0.0.1 (7718 unless given)
// with the home's configuration until SIGTERM or SIGINT.
int runRelay(const QStringList& args);

} // namespace cleat
