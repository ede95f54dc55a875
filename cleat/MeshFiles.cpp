#include "MeshFiles.h"

#include "Home.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>
#include <QtEndian>

#include <cstring>

namespace cleat {

namespace {

const QString kMeshFile = QStringLiteral("mesh.json");
const QString kRosterFile = QStringLiteral("roster.json");
const QString kIntegrationsFile = QStringLiteral("integrations.json");

// RFC 4648 base32: case-insensitive and free of look-alike punctuation, so a
// code survives being read aloud, retyped or pasted with odd line breaks.
const char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr char kCodeVersion = 1;
constexpr int kChecksumBytes = 4;
constexpr int kNonceBytes = 8;

QString base32(const QByteArray& data)
{
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : data) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kBase32[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out += QLatin1Char(kBase32[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<QByteArray> unbase32(const QString& text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar qc : text) {
        const char c = qc.toLower().toLatin1();
        const char* hit = c ? std::strchr(kBase32, c) : nullptr;
        if (!hit)
            return std::nullopt;
        buffer = (buffer << 5) | quint32(hit - kBase32);
        bits += 5;
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // Only the canonical spelling: no stray letter, no set padding bits.
    if (bits >= 5 || (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

QByteArray checksum(const QByteArray& body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).left(kChecksumBytes);
}

QByteArray randomBytes(int n)
{
    QByteArray raw(n, Qt::Uninitialized);
    for (auto& b : raw)
        b = char(QRandomGenerator::system()->bounded(256));
    return raw;
}

QByteArray toJson(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Indented); }

} // namespace

bool meshExists() { return QFile::exists(homePath(kMeshFile)); }

std::optional<MeshConfig> readMesh(QString* error)
{
    QFile f(homePath(kMeshFile));
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("there is no mesh yet; run cleat init or cleat join first");
        return std::nullopt;
    }
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.value(QLatin1String("relay")).toString().isEmpty() || o.value(QLatin1String("mesh")).toString().isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 is damaged (no relay or mesh id)").arg(f.fileName());
        return std::nullopt;
    }
    MeshConfig m;
    m.relay = o.value(QLatin1String("relay")).toString();
    m.name = o.value(QLatin1String("name")).toString();
    m.mesh = o.value(QLatin1String("mesh")).toString();
    m.machine = o.value(QLatin1String("machine")).toString();
    m.localRelay = o.value(QLatin1String("local_relay")).toBool();
    m.shared = o.value(QLatin1String("shared")).toBool();
    m.tokenGiven = o.value(QLatin1String("token_given")).toBool();
    return m;
}

bool writeMesh(const MeshConfig& m, QString* error)
{
    const QJsonObject mesh{
        {QStringLiteral("relay"), m.relay},
        {QStringLiteral("name"), m.name},
        {QStringLiteral("mesh"), m.mesh},
        {QStringLiteral("machine"), m.machine},
        {QStringLiteral("local_relay"), m.localRelay},
        {QStringLiteral("shared"), m.shared},
        {QStringLiteral("token_given"), m.tokenGiven},
    };
    const QJsonObject self{
        {QStringLiteral("id"), m.machine},
        {QStringLiteral("name"), m.name},
        {QStringLiteral("os"), QStringLiteral("linux")},
    };
    const QJsonObject roster{{QStringLiteral("machines"), QJsonArray{self}}};
    // The roster first: mesh.json is what marks the mesh as set up.
    return writeFileAtomic(homePath(kRosterFile), toJson(roster), error)
        && writeFileAtomic(homePath(kMeshFile), toJson(mesh), error);
}

QString newId(int bytes) { return QString::fromLatin1(randomBytes(bytes).toHex()); }

std::optional<QString> checkRelayUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return QStringLiteral("\"%1\" is not a valid relay URL").arg(text);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("the relay URL must start with http:// or https:// (got \"%1\")").arg(text);
    if (url.host().isEmpty())
        return QStringLiteral("the relay URL \"%1\" has no host").arg(text);
    if (!url.userInfo().isEmpty())
        return QStringLiteral("the relay URL must not carry a user name or password; pass a token in CLEAT_TOKEN");
    return std::nullopt;
}

bool isLocalRelay(const QString& text)
{
    const QString host = QUrl(text).host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString machineName(const QString& given)
{
    const QString name = given.trimmed();
    if (!name.isEmpty())
        return name;
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("linux") : host;
}

QString makePairingCode(const QString& relay, const QString& mesh, qint64 nowSecs)
{
    const QByteArray url = relay.toUtf8();
    const QByteArray id = mesh.toUtf8();
    QByteArray body;
    body += kCodeVersion;
    quint32 issued = qToBigEndian(quint32(nowSecs));
    body.append(reinterpret_cast<const char*>(&issued), 4);
    body += char(id.size());
    body += id;
    quint16 urlLen = qToBigEndian(quint16(url.size()));
    body.append(reinterpret_cast<const char*>(&urlLen), 2);
    body += url;
    body += randomBytes(kNonceBytes);
    return base32(body + checksum(body));
}

QString invitationFromPayload(const QJsonObject& payload)
{
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    return QLatin1String(kInvitationPrefix)
        + QString::fromLatin1((json + checksum(json))
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString makeInvitation(const QString& relay, const QString& mesh, const QString& inviter, qint64 nowSecs)
{
    return invitationFromPayload(QJsonObject{
        {QStringLiteral("relay"), relay},
        {QStringLiteral("mesh"), mesh},
        {QStringLiteral("key"), newId(16)},
        {QStringLiteral("issued"), nowSecs},
        {QStringLiteral("inviter"), inviter},
    });
}

QString inviterFingerprint(const QString& machine, const QString& mesh)
{
    const QString fp = QString::fromLatin1(
        QCryptographicHash::hash((machine + QLatin1Char('|') + mesh).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(8)
            .toUpper());
    return fp.left(4) + QLatin1Char('-') + fp.mid(4);
}

namespace {

bool expired(qint64 issuedAt, qint64 nowSecs) { return nowSecs - issuedAt > kPairingValidSeconds; }

std::optional<JoinCode> readPairingCode(const QString& code, qint64 nowSecs, QString* error)
{
    const auto invalid = [&] {
        *error = QStringLiteral("that pairing code is not valid; copy it again from cleat pair on the other machine");
        return std::nullopt;
    };
    QString text;
    for (const QChar c : code)
        if (!c.isSpace() && c != QLatin1Char('-'))
            text += c;
    const auto raw = unbase32(text);
    if (!raw || raw->size() < 1 + 4 + 1 + 2 + kNonceBytes + kChecksumBytes)
        return invalid();
    const QByteArray body = raw->left(raw->size() - kChecksumBytes);
    if (checksum(body) != raw->right(kChecksumBytes) || body.at(0) != kCodeVersion)
        return invalid();

    int at = 1;
    JoinCode out;
    out.issuedAt = qFromBigEndian<quint32>(body.constData() + at);
    at += 4;
    const int idLen = quint8(body.at(at++));
    if (at + idLen + 2 > body.size())
        return invalid();
    out.mesh = QString::fromUtf8(body.mid(at, idLen));
    at += idLen;
    const int urlLen = qFromBigEndian<quint16>(body.constData() + at);
    at += 2;
    if (at + urlLen + kNonceBytes != body.size())
        return invalid();
    out.relay = QString::fromUtf8(body.mid(at, urlLen));
    if (out.mesh.isEmpty() || checkRelayUrl(out.relay))
        return invalid();
    if (expired(out.issuedAt, nowSecs)) {
        *error = QStringLiteral("that pairing code has expired; run cleat pair again on the other machine");
        return std::nullopt;
    }
    return out;
}

std::optional<JoinCode> readInvitation(const QString& text, qint64 nowSecs, QString* error)
{
    const auto invalid = [&](const QString& why = {}) {
        *error = QStringLiteral("that invitation is not valid%1; copy the whole command again, or make a new "
                                "invitation in Halyard")
                     .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
        return std::nullopt;
    };
    const QString prefix = QLatin1String(kInvitationPrefix);
    if (!text.startsWith(prefix))
        return invalid();
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(prefix.size()).toLatin1(),
                                                        QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() <= kChecksumBytes)
        return invalid();
    const QByteArray json = decoded.decoded.chopped(kChecksumBytes);
    if (checksum(json) != decoded.decoded.right(kChecksumBytes)
        || QString::fromLatin1((json + checksum(json)).toBase64(QByteArray::Base64UrlEncoding
                                                                | QByteArray::OmitTrailingEquals))
            != text.mid(prefix.size()))
        return invalid();
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return invalid();
    const QJsonObject o = doc.object();
    const QJsonValue relay = o.value(QLatin1String("relay"));
    const QJsonValue mesh = o.value(QLatin1String("mesh"));
    const QJsonValue issued = o.value(QLatin1String("issued"));
    const QJsonValue inviter = o.value(QLatin1String("inviter"));
    if (!relay.isString() || relay.toString().isEmpty())
        return invalid(QStringLiteral("it names no relay"));
    if (checkRelayUrl(relay.toString()))
        return invalid(QStringLiteral("its relay is not an http:// or https:// URL"));
    if (!mesh.isString() || mesh.toString().trimmed().isEmpty())
        return invalid(QStringLiteral("it names no mesh"));
    if (!issued.isDouble() || issued.toDouble() != double(issued.toInteger()) || !o.value(QLatin1String("key")).isString()
        || !(inviter.isUndefined() || inviter.isString()))
        return invalid();
    JoinCode out;
    out.relay = relay.toString();
    out.mesh = mesh.toString();
    out.issuedAt = issued.toInteger();
    out.inviter = inviter.toString();
    if (expired(out.issuedAt, nowSecs)) {
        *error = QStringLiteral("that invitation has expired; make a new one in Halyard");
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<JoinCode> readJoinCode(const QString& code, qint64 nowSecs, QString* error)
{
    // A terminal may wrap a long code, and a copy may keep the shell's quotes.
    QString text;
    for (const QChar c : code)
        if (!c.isSpace() && c != QLatin1Char('\'') && c != QLatin1Char('"'))
            text += c;
    // Pairing codes are pure base32, which has no '_'.
    if (text.startsWith(QLatin1String("cleat"), Qt::CaseInsensitive) && text.contains(QLatin1Char('_')))
        return readInvitation(text, nowSecs, error);
    return readPairingCode(text, nowSecs, error);
}

const QStringList& integrationKinds()
{
    static const QStringList kinds{
        QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("opencode"), QStringLiteral("gemini"),
        QStringLiteral("grok"),   QStringLiteral("pi"),    QStringLiteral("omp"),
    };
    return kinds;
}

QJsonObject readIntegrations()
{
    QFile f(homePath(kIntegrationsFile));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool setIntegration(const QString& kind, bool installed, QString* error)
{
    QJsonObject all = readIntegrations();
    all.insert(kind, installed);
    return writeFileAtomic(homePath(kIntegrationsFile), toJson(all), error);
}

} // namespace cleat
