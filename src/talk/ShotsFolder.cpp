/*
 * Keeps the screenshot pictures in one folder. folder() and newFile() say where a capture is
 * written, and protect() narrows a written file to its owner. prune() deletes whatever has aged
 * past kLifetime, measured against a wall-clock time the caller passes in.
 */
#include "talk/ShotsFolder.h"

#include "connector/ConnectorClient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace halyard::shots {

QString folder()
{
    // value_or evaluates its argument before the call, so screenshotsPath() runs every time, but
    // its result is used only when screenshotsDir() is empty.
    return ConnectorClient::screenshotsDir().value_or(ConnectorClient::screenshotsPath());
}

QString newFile()
{
    return folder() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png");
}

void prune(qint64 nowMs)
{
    const QDir dir(ConnectorClient::screenshotsPath());
    // kLifetime is in seconds. With nowMs 10,000,000 the cutoff is 6,400,000, so a file last
    // changed at 6,399,999 is removed.
    const qint64 oldest = nowMs - qint64(kLifetime * 1000);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        const QDateTime changed = f.lastModified();
        if (changed.isValid() && changed.toMSecsSinceEpoch() < oldest)
            QFile::remove(f.absoluteFilePath());
    }
}

bool protect(const QString& file)
{
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace halyard::shots
