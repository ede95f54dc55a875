#include "LicenseList.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace halyard {

namespace {

bool readString(const QJsonObject& o, const char* key, QString& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

} // namespace

std::optional<LicenseList> decodeLicenseList(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue groups = doc.object().value(QLatin1String("groups"));
    if (!groups.isArray())
        return std::nullopt;
    LicenseList list;
    for (const QJsonValue& g : groups.toArray()) {
        if (!g.isObject())
            return std::nullopt;
        LicenseList::Group group;
        const QJsonValue items = g.toObject().value(QLatin1String("items"));
        if (!readString(g.toObject(), "title", group.title) || !items.isArray())
            return std::nullopt;
        for (const QJsonValue& i : items.toArray()) {
            if (!i.isObject())
                return std::nullopt;
            const QJsonObject o = i.toObject();
            LicenseList::Item item;
            if (!readString(o, "name", item.name) || !readString(o, "version", item.version)
                || !readString(o, "license", item.license) || !readString(o, "url", item.url)
                || !readString(o, "text", item.text))
                return std::nullopt;
            group.items << item;
        }
        list.groups << group;
    }
    return list;
}

QList<LicenseList::Group> readLicenseGroups(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const auto list = decodeLicenseList(file.readAll());
    return list ? list->groups : QList<LicenseList::Group>{};
}

QString licensesPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& path : {dir + QStringLiteral("/Licenses.json"), dir + QStringLiteral("/../share/halyard/Licenses.json")})
        if (QFileInfo::exists(path))
            return path;
    return {};
}

const QList<LicenseList::Group>& loadedLicenseGroups()
{
    static const QList<LicenseList::Group> groups = readLicenseGroups(licensesPath());
    return groups;
}

} // namespace halyard
