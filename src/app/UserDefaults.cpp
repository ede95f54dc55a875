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

bool boolValue(const QString& key, bool fallback)
{
    const QVariant v = open()->value(key);
    return v.isValid() ? v.toBool() : fallback;
}

QString stringValue(const QString& key, const QString& fallback)
{
    const QVariant v = open()->value(key);
    return v.isValid() ? v.toString() : fallback;
}

QVariant value(const QString& key, const QVariant& fallback)
{
    return open()->value(key, fallback);
}

void setValue(const QString& key, const QVariant& value)
{
    auto s = open();
    s->setValue(key, value);
    s->sync();
}

void remove(const QString& key)
{
    auto s = open();
    s->remove(key);
    s->sync();
}

} // namespace halyard::defaults
