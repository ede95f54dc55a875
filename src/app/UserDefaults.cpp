/*
 * Locates the settings file through Prefs, gives plain QSettings the application's organisation,
 * name and native format, and opens INI-format handles on that file.
 */
#include "UserDefaults.h"

#include "base/Prefs.h"

#include <QCoreApplication>
#include <QDir>

namespace halyard::defaults {

QString path() { return Prefs::filePath(); }

void install()
{
    QCoreApplication::setOrganizationName(QStringLiteral("halyard"));
    QCoreApplication::setApplicationName(QStringLiteral("halyard"));
    QSettings::setDefaultFormat(QSettings::NativeFormat);
}

std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
}

} // namespace halyard::defaults
