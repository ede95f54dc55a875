/*
 * Keeps this machine's mesh setup on disk and encodes the codes another machine uses to join the
 * mesh. mesh.json, roster.json and integrations.json live under homePath() and are written through
 * writeFileAtomic as indented JSON; writeMesh can seed a one-machine roster before writing
 * mesh.json itself. Joining has two spellings. makePairingCode packs relay, mesh id and
 * credentials into a binary body with a four-byte SHA-256 prefix appended, then spells it in
 * base32. makeInvitation wraps a JSON object in URL-safe base64 behind kInvitationPrefix.
 * readJoinCode tells the two apart, and each reader checks shape, checksum, credentials, relay URL
 * and age before returning a JoinCode.
 */
#include "MeshFiles.h"

#include "Home.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <QtEndian>

#include <cstring>

namespace cleat {

namespace {

// Plain file names, resolved against homePath() at each use.
const QString kMeshFile = QStringLiteral("mesh.json");
const QString kRosterFile = QStringLiteral("roster.json");
const QString kIntegrationsFile = QStringLiteral("integrations.json");

// RFC 4648 base32: case-insensitive and free of look-alike punctuation, so a
// code survives being read aloud, retyped or pasted with odd line breaks.
const char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
// Version 1 codes carried no credentials; they are refused with their own line.
constexpr char kOldCodeVersion = 1;
constexpr char kCodeVersion = 2;
constexpr int kChecksumBytes = 4;
constexpr int kNonceBytes = 8;

// Packs bits most significant first, five at a time. Only the low, not yet emitted bits of the
// buffer are ever read, so bits that shift off the top were already written out. Example: the
// single byte 0xFF emits 31 ('7') and leaves 3 bits, which are padded with zeros to 11100 = 28
// ('4'), giving "74". No '=' padding is written.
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
    // A trailing group shorter than five bits is filled with zero bits on the right.
    if (bits > 0)
        out += QLatin1Char(kBase32[(buffer << (5 - bits)) & 31]);
    return out;
}

// Reverses base32(). Any letter case is accepted, but any character outside the alphabet rejects
// the whole text. The NUL test is needed because strchr would match a NUL at the alphabet's
// terminator.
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
        // The offset into kBase32 is the character's 5-bit value.
        buffer = (buffer << 5) | quint32(hit - kBase32);
        bits += 5;
        // A byte is emitted as soon as eight bits are buffered, so fewer than eight remain after
        // each step.
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // Only the canonical spelling: no stray letter, no set padding bits.
    if (bits >= 5 || (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    // Example: "74" leaves 2 bits, both zero, so it decodes to the byte 0xFF. "75" would leave a
    // set padding bit and is refused above.
    return out;
}

// Four bytes of an unkeyed SHA-256 over the body. A mistyped or truncated code almost always fails
// the comparison against it.
QByteArray checksum(const QByteArray& body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).left(kChecksumBytes);
}

// Each byte comes from QRandomGenerator::system(), the operating system's random source; mesh
// keys, passwords, ids and nonces all come from here.
QByteArray randomBytes(int n)
{
    QByteArray raw(n, Qt::Uninitialized);
    for (auto& b : raw)
        b = char(QRandomGenerator::system()->bounded(256));
    return raw;
}

// Indented output, used for every file this code writes.
QByteArray toJson(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Indented); }

} // namespace

// Only the presence of mesh.json counts; its contents are not checked.
bool meshExists() { return QFile::exists(homePath(kMeshFile)); }

// Fails only when the file can't be opened, or when it lacks a non-empty relay or mesh id.
// Unparsable JSON becomes an empty object and so fails that check. Every other field falls back to
// empty or false when absent. error may be null.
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
    m.sharedUrl = o.value(QLatin1String("shared_url")).toString();
    m.creds.user = o.value(QLatin1String("relay_user")).toString();
    m.creds.password = o.value(QLatin1String("relay_password")).toString();
    // Keys are stored as standard base64 text. A missing field decodes to an empty array, which
    // MeshCredentials::complete() rejects for the key.
    m.creds.key = QByteArray::fromBase64(o.value(QLatin1String("key")).toString().toLatin1());
    m.machineKey = QByteArray::fromBase64(o.value(QLatin1String("machine_key")).toString().toLatin1());
    return m;
}

bool writeMesh(const MeshConfig& m, QString* error, bool freshRoster)
{
    QJsonObject mesh{
        {QStringLiteral("relay"), m.relay},
        {QStringLiteral("name"), m.name},
        {QStringLiteral("mesh"), m.mesh},
        {QStringLiteral("machine"), m.machine},
        {QStringLiteral("local_relay"), m.localRelay},
        {QStringLiteral("shared"), m.shared},
        {QStringLiteral("token_given"), m.tokenGiven},
        // mesh.json is written 0600: it holds the relay login and the mesh key.
        {QStringLiteral("relay_user"), m.creds.user},
        {QStringLiteral("relay_password"), m.creds.password},
        {QStringLiteral("key"), QString::fromLatin1(m.creds.key.toBase64())},
    };
    // shared_url and machine_key are written only when set, matching the empty defaults readMesh
    // gives when they are absent.
    if (!m.sharedUrl.isEmpty())
        mesh.insert(QStringLiteral("shared_url"), m.sharedUrl);
    if (!m.machineKey.isEmpty())
        mesh.insert(QStringLiteral("machine_key"), QString::fromLatin1(m.machineKey.toBase64()));
    if (freshRoster) {
        // If the machine key does not parse, the roster entry gets an empty public key, which
        // writeRoster then leaves out.
        const auto key = SigningKey::fromPrivate(m.machineKey);
        // The roster first: mesh.json is what marks the mesh as set up.
        if (!writeRoster({RosterEntry{m.machine, m.name, key ? key->publicBytes() : QByteArray()}}, error))
            return false;
    }
    // A failed roster write has already returned, so with freshRoster set, mesh.json is left
    // unwritten whenever its roster could not be written.
    return writeFileAtomic(homePath(kMeshFile), toJson(mesh), error);
}

// A missing file gives an empty roster. Entries without an id are dropped, and a missing key field
// gives an empty key.
QList<RosterEntry> readRoster()
{
    QFile f(homePath(kRosterFile));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<RosterEntry> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("machines")).toArray()) {
        const QJsonObject o = v.toObject();
        RosterEntry e{o.value(QLatin1String("id")).toString(), o.value(QLatin1String("name")).toString(),
                      QByteArray::fromBase64(o.value(QLatin1String("key")).toString().toLatin1())};
        if (!e.id.isEmpty())
            out << e;
    }
    return out;
}

bool writeRoster(const QList<RosterEntry>& roster, QString* error)
{
    QJsonArray machines;
    for (const RosterEntry& e : roster) {
        // Every entry is written with os "linux"; readRoster does not read this field back.
        QJsonObject o{{QStringLiteral("id"), e.id}, {QStringLiteral("name"), e.name}, {QStringLiteral("os"), QStringLiteral("linux")}};
        if (!e.key.isEmpty())
            o.insert(QStringLiteral("key"), QString::fromLatin1(e.key.toBase64()));
        machines.append(o);
    }
    return writeFileAtomic(homePath(kRosterFile), toJson(QJsonObject{{QStringLiteral("machines"), machines}}), error);
}

// Hex of random bytes, so the id has twice as many characters as bytes: newId(8) gives 16.
QString newId(int bytes) { return QString::fromLatin1(randomBytes(bytes).toHex()); }

bool MeshCredentials::complete() const { return !user.isEmpty() && !password.isEmpty() && key.size() == kMeshKeyBytes; }

// The password is newId(24), 48 hex characters, and the key is kMeshKeyBytes fresh random bytes;
// the user comes from relayUserFor(meshId).
MeshCredentials newCredentials(const QString& meshId)
{
    return MeshCredentials{relayUserFor(meshId), newId(24), randomBytes(kMeshKeyBytes)};
}

// Splits at the first colon only: "alice:pa:ss" gives user "alice" and password "pa:ss", while
// "secret" alone gives user "cleat". A leading colon leaves an empty user, which the pattern
// rejects. The mesh key is always freshly generated, never taken from the token. error is written
// without a null check, so callers must pass one.
std::optional<MeshCredentials> credentialsFromToken(const QString& token, QString* error)
{
    const int colon = token.indexOf(QLatin1Char(':'));
    MeshCredentials c;
    c.user = colon < 0 ? QStringLiteral("cleat") : token.left(colon);
    c.password = colon < 0 ? token : token.mid(colon + 1);
    // The user names the mesh's topics on the relay (cleat/USER/...).
    static const QRegularExpression userShape(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    if (!userShape.match(c.user).hasMatch()) {
        *error = QStringLiteral("the registration token's user name may hold only letters, digits, '.', '_' and '-'");
        return std::nullopt;
    }
    if (c.password.isEmpty() || c.password.size() > 255 || c.password.contains(QLatin1Char('\n'))) {
        *error = QStringLiteral("the registration token needs a password of 1 to 255 characters on one line");
        return std::nullopt;
    }
    c.key = randomBytes(kMeshKeyBytes);
    return c;
}

// Returns an error text for a bad URL and nothing for a good one, so callers treat a filled
// optional as a problem. StrictMode makes QUrl refuse input that its tolerant mode would repair.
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

// Example: " " trims to empty and falls back to the host name; an empty host name gives "linux".
QString machineName(const QString& given)
{
    const QString name = given.trimmed();
    if (!name.isEmpty())
        return name;
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("linux") : host;
}

// Body layout, with multi-byte fields big-endian: version byte; 4-byte issue time in seconds;
// 1-byte mesh id length and the id; 2-byte URL length and the URL; kMeshKeyBytes of key; 1-byte
// user length and the user; 1-byte password length and the password. Eight random nonce bytes
// follow, so two codes for the same mesh differ. The 4-byte checksum of the body is appended
// before base32.
QString makePairingCode(const QString& relay, const QString& mesh, const MeshCredentials& creds, qint64 nowSecs)
{
    const QByteArray url = relay.toUtf8();
    const QByteArray id = mesh.toUtf8();
    QByteArray body;
    body += kCodeVersion;
    // The time is cut to 32 bits; readPairingCode reads it back as an unsigned 32-bit value.
    quint32 issued = qToBigEndian(quint32(nowSecs));
    body.append(reinterpret_cast<const char*>(&issued), 4);
    body += char(id.size());
    body += id;
    quint16 urlLen = qToBigEndian(quint16(url.size()));
    body.append(reinterpret_cast<const char*>(&urlLen), 2);
    body += url;
    body += creds.key;
    // User and password are cut to 255 bytes so each length fits its single byte.
    const QByteArray user = creds.user.toUtf8().left(255);
    const QByteArray pass = creds.password.toUtf8().left(255);
    body += char(user.size());
    body += user;
    body += char(pass.size());
    body += pass;
    body += randomBytes(kNonceBytes);
    return base32(body + checksum(body));
}

// Compact JSON followed by its checksum is base64url-encoded without '=' padding. This keeps the
// invitation to letters, digits, '-' and '_' after the prefix.
QString invitationFromPayload(const QJsonObject& payload)
{
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    return QLatin1String(kInvitationPrefix)
        + QString::fromLatin1((json + checksum(json))
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Here the key is in base64url, unlike the standard base64 used in mesh.json; readInvitation
// decodes it the same way. The nonce makes each invitation distinct.
QString makeInvitation(const QString& relay, const QString& mesh, const MeshCredentials& creds, const QString& inviter,
                       qint64 nowSecs)
{
    return invitationFromPayload(QJsonObject{
        {QStringLiteral("relay"), relay},
        {QStringLiteral("mesh"), mesh},
        {QStringLiteral("key"), QString::fromLatin1(creds.key.toBase64(QByteArray::Base64UrlEncoding
                                                                        | QByteArray::OmitTrailingEquals))},
        {QStringLiteral("user"), creds.user},
        {QStringLiteral("pass"), creds.password},
        {QStringLiteral("nonce"), newId(8)},
        {QStringLiteral("issued"), nowSecs},
        {QStringLiteral("inviter"), inviter},
    });
}

// Filtering happens before truncation, so maxLength counts only kept characters. Characters
// outside the Basic Multilingual Plane arrive as surrogate halves and are dropped, so left()
// cannot split a pair.
QString plainText(const QString& text, int maxLength)
{
    QString out;
    for (const QChar c : text) {
        const auto cat = c.category();
        // Control characters start escape sequences; format characters
        // (bidirectional overrides among them) reorder what is shown.
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line
            || cat == QChar::Separator_Paragraph || cat == QChar::Other_Surrogate || cat == QChar::Other_NotAssigned)
            continue;
        out += c;
    }
    return out.left(maxLength);
}

// Takes the first 8 hex digits of SHA-256 over "machine|mesh", upper-cased and split into two
// groups of four. The same machine and mesh always give the same fingerprint.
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

constexpr int kMaxInviterLength = 64;

// Expired means strictly more than kPairingValidSeconds after issue. An issue time in the future
// never counts as expired.
bool expired(qint64 issuedAt, qint64 nowSecs) { return nowSecs - issuedAt > kPairingValidSeconds; }

// Every structural failure gives the same user-facing line; only the old version and expiry have
// their own wording. Hyphens and spaces are stripped first, so codes grouped for reading still
// decode.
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
    // The floor covers the version, time, both fixed-size lengths, nonce and checksum with every
    // variable field empty. The per-field checks below cover the variable parts and the key.
    if (!raw || raw->size() < 1 + 4 + 1 + 2 + kNonceBytes + kChecksumBytes)
        return invalid();
    const QByteArray body = raw->left(raw->size() - kChecksumBytes);
    if (checksum(body) != raw->right(kChecksumBytes))
        return invalid();
    // The version is read only after the checksum matches, so a garbled code never gets the
    // older-version message.
    if (body.at(0) == kOldCodeVersion) {
        *error = QStringLiteral("that pairing code comes from an older cleat and carries no mesh key; update cleat "
                                "on the other machine and run cleat pair again");
        return std::nullopt;
    }
    if (body.at(0) != kCodeVersion)
        return invalid();

    int at = 1;
    JoinCode out;
    out.issuedAt = qFromBigEndian<quint32>(body.constData() + at);
    at += 4;
    const int idLen = quint8(body.at(at++));
    // Each bound reserves room for the next length field before it is read, so body.at() stays
    // inside the body. Here that is the id plus the 2-byte URL length.
    if (at + idLen + 2 > body.size())
        return invalid();
    out.mesh = QString::fromUtf8(body.mid(at, idLen));
    at += idLen;
    const int urlLen = qFromBigEndian<quint16>(body.constData() + at);
    at += 2;
    // Room for the URL, the whole key and the user length byte.
    if (at + urlLen + kMeshKeyBytes + 1 > body.size())
        return invalid();
    out.relay = QString::fromUtf8(body.mid(at, urlLen));
    at += urlLen;
    out.creds.key = body.mid(at, kMeshKeyBytes);
    at += kMeshKeyBytes;
    const int userLen = quint8(body.at(at++));
    if (at + userLen + 1 > body.size())
        return invalid();
    out.creds.user = QString::fromUtf8(body.mid(at, userLen));
    at += userLen;
    const int passLen = quint8(body.at(at++));
    // Must match exactly: after the password only the nonce may remain, so extra trailing bytes
    // are refused.
    if (at + passLen + kNonceBytes != body.size())
        return invalid();
    out.creds.password = QString::fromUtf8(body.mid(at, passLen));
    // complete() also rejects an empty user or password and a key of the wrong size.
    if (!out.creds.complete())
        return invalid();
    if (out.mesh.isEmpty() || checkRelayUrl(out.relay))
        return invalid();
    if (expired(out.issuedAt, nowSecs)) {
        *error = QStringLiteral("that pairing code has expired; run cleat pair again on the other machine");
        return std::nullopt;
    }
    return out;
}

// Checks go from wire format to content: prefix, base64url decoding that aborts on bad characters,
// checksum, canonical re-encoding, a JSON object, then the fields.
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
    // Re-encoding the decoded bytes must reproduce the text exactly. An invitation with padding or
    // any other spelling of the same bytes is therefore refused.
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
    // issued must be a JSON number with no fractional part; inviter may be absent but not of
    // another type.
    if (!issued.isDouble() || issued.toDouble() != double(issued.toInteger()) || !o.value(QLatin1String("key")).isString()
        || !(inviter.isUndefined() || inviter.isString()))
        return invalid();
    JoinCode out;
    out.creds.key = QByteArray::fromBase64(o.value(QLatin1String("key")).toString().toLatin1(),
                                           QByteArray::Base64UrlEncoding);
    out.creds.user = o.value(QLatin1String("user")).toString();
    out.creds.password = o.value(QLatin1String("pass")).toString();
    // The invitation counts as old only when both user and pass are missing. One missing alone
    // falls through to the damaged-login error.
    if (!o.contains(QLatin1String("user")) && !o.contains(QLatin1String("pass"))) {
        *error = QStringLiteral("that invitation comes from an older Halyard and carries no relay login; make a new "
                                "one in Halyard");
        return std::nullopt;
    }
    if (!out.creds.complete())
        return invalid(QStringLiteral("its relay login or mesh key is damaged"));
    out.relay = relay.toString();
    out.mesh = mesh.toString();
    out.issuedAt = issued.toInteger();
    // It comes from outside and is printed on a terminal.
    out.inviter = plainText(inviter.toString(), kMaxInviterLength);
    if (expired(out.issuedAt, nowSecs)) {
        *error = QStringLiteral("that invitation has expired; make a new one in Halyard");
        return std::nullopt;
    }
    return out;
}

} // namespace

// Strips every space and quote anywhere in the text, not only at the ends.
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
    // Anything else is read as a pairing code, including text that starts with "cleat" but has no
    // underscore.
    return readPairingCode(text, nowSecs, error);
}

// Built once, on first use.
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

// Read, update one key, write back, so the entries for other kinds are kept. A missing or
// unreadable file starts from an empty object.
bool setIntegration(const QString& kind, bool installed, QString* error)
{
    QJsonObject all = readIntegrations();
    all.insert(kind, installed);
    return writeFileAtomic(homePath(kIntegrationsFile), toJson(all), error);
}

} // namespace cleat
