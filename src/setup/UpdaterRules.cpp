/*
 * Holds the rules the updater applies to the text it receives: comparing versions, reading the
 * JSON release list and the VERSION file inside a release, deciding whether an installation may
 * update itself, and the sentences shown for each refusal. Versions compare as three integers, so
 * every comparison rests on versionNumbers. parseReleaseList accepts a release only when its
 * download URL is https on the configured host and its digest is 64 hexadecimal characters.
 * versionFileText writes the format that parseVersionFile reads.
 */
#include "UpdaterRules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

namespace halyard::update {

VersionNumbers versionNumbers(const QString& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == u'v')
        ++from;
    while (to > from && text[to - 1] == u'v')
        --to;
    QString core = text.mid(from, to - from);
    if (const qsizetype dash = core.indexOf(u'-'); dash >= 0)
        core.truncate(dash);
    VersionNumbers numbers{0, 0, 0};
    const QStringList pieces = core.split(u'.');
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        bool digits = !piece.isEmpty();
        for (QChar c : piece)
            digits = digits && c >= u'0' && c <= u'9';
        bool ok = false;
        const qint64 value = digits ? piece.toLongLong(&ok) : 0;
        numbers[size_t(i)] = ok ? value : 0;
    }
    return numbers;
}

bool isNewer(const QString& a, const QString& b) { return versionNumbers(a) > versionNumbers(b); }
// Equal when the three numbers are equal, so "v1.2", "1.2.0" and "1.2.0-beta" are all the same
// version.
bool sameVersion(const QString& a, const QString& b) { return versionNumbers(a) == versionNumbers(b); }

// StrictMode rejects malformed URLs. Only https with a non-empty host equal to host, ignoring
// case, passes, so an http URL or a subdomain of host fails.
bool onHost(const QString& url, const QString& host)
{
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty()
        && u.host().compare(host, Qt::CaseInsensitive) == 0;
}

// Expects an object with a string "version" and a "linux" object whose "url" is an https URL on
// host and whose "sha256" is 64 hex digits in either case. A JSON syntax error returns Qt's parser
// message, and every other wrong shape returns the unreadable sentence.
std::variant<Release, QString> parseReleaseList(const QByteArray& body, const QString& host)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return error.errorString();
    const QJsonObject list = doc.object();
    const QJsonValue version = list.value(QLatin1String("version"));
    const QJsonValue linux = list.value(QLatin1String("linux"));
    if (!doc.isObject() || !version.isString() || !linux.isObject())
        return text::unreadable();
    const QJsonValue url = linux.toObject().value(QLatin1String("url"));
    const QJsonValue sha = linux.toObject().value(QLatin1String("sha256"));
    if (!url.isString() || !onHost(url.toString(), host) || !sha.isString())
        return text::unreadable();
    const QString digest = sha.toString();
    if (digest.size() != 64)
        return text::unreadable();
    for (QChar c : digest)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return text::unreadable();
    return Release{version.toString(), url.toString(), digest};
}

// The package-manager check comes first, so /usr or anything below it is refused even when the
// folder has a version and is writable. "/usr/local" matches, "/usrlocal" doesn't.
std::optional<QString> locationRefusal(const Location& location)
{
    // A system install belongs to the package manager even when this user
    // could write there (root).
    if (location.root == QLatin1String("/usr") || location.root.startsWith(QLatin1String("/usr/")))
        return text::packageManaged();
    if (!location.hasVersion)
        return text::notInstalled();
    if (!location.writable)
        return text::notWritable();
    return std::nullopt;
}

// Reads key=value lines, splitting at the first '=' so a value may contain '='. Keys and values
// are trimmed, unknown keys and lines without '=' are ignored, and a repeated key keeps its last
// value. A missing key leaves an empty string, which prepare treats as no version.
VersionFile parseVersionFile(const QByteArray& text)
{
    VersionFile file;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (key == "version")
            file.version = value;
        else if (key == "id")
            file.id = value;
    }
    return file;
}

QByteArray versionFileText(const VersionFile& file)
{
    // Writes the two keys in the form parseVersionFile reads back.
    return "version=" + file.version.toUtf8() + "\nid=" + file.id.toUtf8() + "\n";
}

namespace text {
// Each refusal has a fixed sentence, and those that name a host, versions or an archive entry
// insert them as given.
QString noReleaseList()
{
    return QStringLiteral("This copy of Halyard has no update address, so it checked nothing; update it the way you "
                          "installed it.");
}
QString serverDidNotAnswer() { return QStringLiteral("The update server didn't answer."); }
QString unreadable() { return QStringLiteral("The update information was unreadable."); }
QString downloadFailed() { return QStringLiteral("The download failed."); }
QString notFromHost(const QString& host)
{
    return QStringLiteral("The download didn't come from ") + host + QStringLiteral(", so it wasn't installed.");
}
QString checksumMismatch() { return QStringLiteral("The download didn't match its checksum, so it wasn't installed."); }
QString noApp() { return QStringLiteral("The download had no app in it."); }
QString noVersion() { return QStringLiteral("The download has no version, so it wasn't installed."); }
QString notAnnounced(const QString& found, const QString& announced)
{
    return QStringLiteral("The download is Halyard ") + found + QStringLiteral(", not the ") + announced
        + QStringLiteral(" that was announced, so it wasn't installed.");
}
QString notNewer(const QString& found, const QString& running)
{
    return QStringLiteral("The download is Halyard ") + found + QStringLiteral(", not newer than this ") + running
        + QStringLiteral(", so it wasn't installed.");
}
QString notHalyard() { return QStringLiteral("The download isn't Halyard, so it wasn't installed."); }
QString notSigned() { return QStringLiteral("The download isn't signed by Halyard, so it wasn't installed."); }
QString outsideFolder(const QString& entry)
{
    return QStringLiteral("The download holds ") + entry
        + QStringLiteral(", which points outside its folder, so it wasn't installed.");
}
QString packageManaged()
{
    return QStringLiteral("Halyard was installed by your package manager: update it there.");
}
QString notInstalled()
{
    return QStringLiteral("Install Halyard with its installer first, then update.");
}
QString notWritable()
{
    return QStringLiteral("Halyard's folder can't be changed by you, so it can't update itself.");
}
} // namespace text

} // namespace halyard::update
