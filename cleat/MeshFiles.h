#pragma once

#include "RelaySeal.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The files that describe this machine's mesh (mesh.json, roster.json),
// the pairing codes that let another machine join it, and integrations.json.
namespace cleat {

// What a machine needs to take part in a mesh besides the relay's address:
// the relay login (which also names the mesh's topics) and the end-to-end key.
struct MeshCredentials {
    QString user;
    QString password;
    QByteArray key; // kMeshKeyBytes random bytes

    bool complete() const;
};

// Fresh credentials for a new mesh: a random login and key.
MeshCredentials newCredentials(const QString& meshId);
// A registration token for "my relay": "USER:PASSWORD", or a password alone
// for the user "cleat". Nothing when it is empty or unusable.
std::optional<MeshCredentials> credentialsFromToken(const QString& token, QString* error);

struct MeshConfig {
    QString relay;
    QString name;       // this machine's name in the mesh
    QString mesh;       // mesh id
    QString machine;    // this machine's id
    bool localRelay = false;
    bool shared = false;
    bool tokenGiven = false;
    QString sharedUrl; // the relay's address on the tailnet once shared
    MeshCredentials creds;
    QByteArray machineKey; // this machine's Ed25519 private key (raw); its public half is in the roster

    // The address other machines use: the tailnet's once shared.
    QString reachableRelay() const { return sharedUrl.isEmpty() ? relay : sharedUrl; }
};

bool meshExists();
std::optional<MeshConfig> readMesh(QString* error = nullptr);
// Writes mesh.json and, for a new mesh or a machine that just joined one, a
// roster.json of this machine alone.
bool writeMesh(const MeshConfig& mesh, QString* error = nullptr, bool freshRoster = false);

// The machines of the mesh this one knows, with their public keys.
struct RosterEntry {
    QString id;
    QString name;
    QByteArray key; // Ed25519 public key (raw)
};
QList<RosterEntry> readRoster();
bool writeRoster(const QList<RosterEntry>& roster, QString* error = nullptr);

QString newId(int bytes);
// An http(s) URL with a host, or an error text.
std::optional<QString> checkRelayUrl(const QString& url);
// The relay runs on this machine (a loopback host).
bool isLocalRelay(const QString& url);
// Empty or blank names fall back to the host name.
QString machineName(const QString& given);

// What another machine needs to join this mesh. Two spellings carry it: the
// base32 pairing code of `cleat pair`, and the "cleat1_" invitation that the
// app hands out (api/invite) inside a shell command.
struct JoinCode {
    QString relay;
    QString mesh;
    qint64 issuedAt = 0; // seconds since the epoch
    QString inviter;     // fingerprint of the inviting computer (invitations only)
    MeshCredentials creds;
};

// Both kinds of code.
constexpr qint64 kPairingValidSeconds = 30 * 60;
constexpr char kInvitationPrefix[] = "cleat1_";

QString makePairingCode(const QString& relay, const QString& mesh, const MeshCredentials& creds, qint64 nowSecs);
QString makeInvitation(const QString& relay, const QString& mesh, const MeshCredentials& creds, const QString& inviter,
                       qint64 nowSecs);
// The wrapping of an invitation around any payload (relay, mesh, key, user,
// pass, issued, inviter).
QString invitationFromPayload(const QJsonObject& payload);
// Text from outside, fit to print: no control or format characters, at most maxLength.
QString plainText(const QString& text, int maxLength);
// "ABCD-1234": shown by the app and printed by the machine that joins.
QString inviterFingerprint(const QString& machine, const QString& mesh);
// Either kind of code. Checks shape, checksum, relay, mesh id and age; the
// error text is one user-facing line.
std::optional<JoinCode> readJoinCode(const QString& code, qint64 nowSecs, QString* error);

const QStringList& integrationKinds();
QJsonObject readIntegrations();
bool setIntegration(const QString& kind, bool installed, QString* error = nullptr);

} // namespace cleat
