#pragma once

// Optional fields of a small connector answer: absent keeps `out` as it is;
// present with another type makes the whole answer unreadable (false).

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace halyard::json {

inline bool optionalField(const QJsonObject& o, const char* key, QString& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

inline bool optionalField(const QJsonObject& o, const char* key, std::optional<QString>& out)
{
    QString s;
    if (!o.contains(QLatin1String(key)))
        return true;
    if (!optionalField(o, key, s))
        return false;
    out = s;
    return true;
}

inline bool optionalField(const QJsonObject& o, const char* key, bool& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

} // namespace halyard::json
