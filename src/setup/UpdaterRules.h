#pragma once

// The updater's pure rules: version numbers, the release list, where an
// installation may be replaced, and every sentence the updater shows.

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <variant>

namespace halyard::update {

// A version text as three numbers: "v1.4.0-beta" is 1, 4, 0.
using VersionNumbers = std::array<qint64, 3>;
VersionNumbers versionNumbers(const QString& text);
bool isNewer(const QString& a, const QString& b);
bool sameVersion(const QString& a, const QString& b);

struct Release {
    QString version;
    QString url;
    QString sha256;
    bool operator==(const Release&) const = default;
};

// The release list: {"version", "linux": {"url", "sha256"}}, the URL https on
// `host`. Either the release or the sentence that explains the refusal.
std::variant<Release, QString> parseReleaseList(const QByteArray& body, const QString& host);

// True for an https URL on `host` (the host compared without case).
bool onHost(const QString& url, const QString& host);

// What a replaceable installation looks like from the running program.
struct Location {
    QString root;          // the folder holding bin/halyard
    bool hasVersion = false; // root/VERSION exists: a per-user install
    bool writable = false;   // root and its parent folder may be changed
};
// None when this installation may replace itself, else why not.
std::optional<QString> locationRefusal(const Location& location);

// An installation's VERSION file: "version=..." and "id=..." lines.
struct VersionFile {
    QString version;
    QString id;
};
VersionFile parseVersionFile(const QByteArray& text);
QByteArray versionFileText(const VersionFile& file);

namespace text {
QString noReleaseList();
QString serverDidNotAnswer();
QString unreadable();
QString downloadFailed();
QString notFromHost(const QString& host);
QString checksumMismatch();
QString noApp();
QString noVersion();
QString notAnnounced(const QString& found, const QString& announced);
QString notNewer(const QString& found, const QString& running);
QString notHalyard();
QString notSigned();
QString outsideFolder(const QString& entry);
QString packageManaged();
QString notInstalled();
QString notWritable();
} // namespace text

// The application id of Halyard's installations.
inline constexpr const char* kAppId = "dev.cleat.halyard";

} // namespace halyard::update
