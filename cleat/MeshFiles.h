#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The files that describe this machine's mesh (mesh.json, roster.json),
// the pairing codes that let another machine join it, and integrations.json.
namespace cleat {

struct MeshConfig {
    QString relay;
    QString name;       // this machine's name in the mesh
    QString mesh;       // mesh id
    QString machine;    // this machine's id
    bool localRelay = false;
    bool shared = false;
    bool tokenGiven = false;
};

bool meshExists();
std::optional<MeshConfig> readMesh(QString* error = nullptr);
// Writes mesh.json and a one-machine roster.json.
bool writeMesh(const MeshConfig& mesh, QString* error = nullptr);

QString newId(int bytes);
// An http(s) URL with a host, or an error text.
std::optional<QString> checkRelayUrl(const QString& url);
// The relay runs on this machine (a loopback host).
bool isLocalRelay(const QString& url);
// Empty or blank names fall back to the host name.
QString machineName(const QString& given);

struct PairingCode {
    QString relay;
    QString mesh;
    qint64 issuedAt = 0; // seconds since the epoch
};

constexpr qint64 kPairingValidSeconds = 30 * 60;

QString makePairingCode(const QString& relay, const QString& mesh, qint64 nowSecs);
// Checks shape, checksum and age; the error text is user-facing.
std::optional<PairingCode> readPairingCode(const QString& code, qint64 nowSecs, QString* error);

const QStringList& integrationKinds();
QJsonObject readIntegrations();
bool setIntegration(const QString& kind, bool installed, QString* error = nullptr);

} // namespace cleat
