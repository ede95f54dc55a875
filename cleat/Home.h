#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The connector's home directory and the small files in it.
namespace cleat {

QString homeDir();     // $CLEAT_HOME or ~/.config/cleat, created with mode 0700
QString homePath(const QString& name);
QString localAddr();   // settings.json "local_addr", else "127.0.0.1:7717"
// local.token, created on first use (32 random bytes as hex, mode 0600);
// empty, with the reason in error, when it can't be kept.
QString ensureToken(QString* error = nullptr);
// Nothing when files can be made in the home; else why not.
std::optional<QString> homeUnwritable();

// Writes through a temporary file and a rename, so readers never see half a file.
bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace cleat
