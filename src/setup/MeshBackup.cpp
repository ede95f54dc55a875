/*
 * Moves a connector home's mesh.json and roster.json into a timestamped folder and back again.
 * `backUp` stops at its first failed move and hands the folder to `restore`, which returns only
 * what the home lacks, so the files that already moved go back. The other two functions delete
 * files without keeping a copy.
 */
#include "MeshBackup.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace halyard::meshbackup {

namespace {
const QStringList& meshFiles()
{
    static const QStringList files{QStringLiteral("mesh.json"), QStringLiteral("roster.json")};
    return files;
}
} // namespace

QString folderName(const QDateTime& localTime)
{
    return QStringLiteral("previous-mesh-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

std::optional<QString> backUp(const QString& home, const QDateTime& localTime, QString* error)
{
    const QString folder = home + QLatin1Char('/') + folderName(localTime);
    // mkpath also succeeds on an existing folder; chmod narrows it to owner-only access, and
    // either failure stops before any file moves.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
        *error = QStringLiteral("Couldn't make the folder %1 for the current mesh.").arg(folder);
        return std::nullopt;
    }
    for (const QString& name : meshFiles()) {
        const QString from = home + QLatin1Char('/') + name;
        // An absent file is skipped, so a home with only mesh.json yields a folder holding just
        // that file.
        if (!QFile::exists(from))
            continue;
        if (!QFile::rename(from, folder + QLatin1Char('/') + name)) {
            *error = QStringLiteral("Couldn't move %1 into %2.").arg(name, folder);
            // Half a backup is worse than none: what moved goes back.
            restore(home, folder);
            return std::nullopt;
        }
    }
    return folder;
}

void restore(const QString& home, const QString& folder)
{
    for (const QString& name : meshFiles()) {
        const QString saved = folder + QLatin1Char('/') + name;
        const QString back = home + QLatin1Char('/') + name;
        // A file already back in the home is never overwritten by the saved copy.
        if (QFile::exists(saved) && !QFile::exists(back))
            QFile::rename(saved, back);
    }
    QDir dir(folder);
    if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        dir.rmdir(folder);
}

void discardMesh(const QString& home)
{
    for (const QString& name : meshFiles())
        QFile::remove(home + QLatin1Char('/') + name);
}

void dropOrphanRoster(const QString& home)
{
    if (!QFile::exists(home + QStringLiteral("/mesh.json")))
        QFile::remove(home + QStringLiteral("/roster.json"));
}

} // namespace halyard::meshbackup
