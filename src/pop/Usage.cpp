#include "pop/Usage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace halyard {

namespace {

std::optional<QString> optionalString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// A JSON number that is a whole number in range.
std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e15)
        return std::nullopt;
    return v.toInteger();
}

} // namespace

std::optional<UsageData> decodeUsage(const QByteArray& body)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue groups = doc.object().value(QLatin1String("groups"));
    if (!groups.isArray())
        return std::nullopt;
    UsageData data;
    for (const QJsonValue& gv : groups.toArray()) {
        if (!gv.isObject())
            return std::nullopt;
        const QJsonObject g = gv.toObject();
        if (!g.value(QLatin1String("name")).isString())
            return std::nullopt;
        UsageData::Group group;
        group.name = g.value(QLatin1String("name")).toString();
        group.plan = optionalString(g, "plan");
        group.error = optionalString(g, "error");
        const QJsonValue rows = g.value(QLatin1String("rows"));
        if (rows.isArray()) {
            for (const QJsonValue& rv : rows.toArray()) {
                if (!rv.isObject())
                    return std::nullopt;
                const QJsonObject r = rv.toObject();
                const auto left = wholeNumber(r.value(QLatin1String("left")));
                if (!r.value(QLatin1String("label")).isString() || !left)
                    return std::nullopt;
                UsageData::Row row;
                row.label = r.value(QLatin1String("label")).toString();
                row.left = int(std::clamp<qint64>(*left, 0, 100));
                row.resets = wholeNumber(r.value(QLatin1String("resets")));
                group.rows << row;
            }
        }
        data.groups << group;
    }
    return data;
}

QString resetText(qint64 resetsMs, qint64 nowMs)
{
    const qint64 seconds = std::max<qint64>(0, (resetsMs - nowMs) / 1000);
    if (seconds >= 86400)
        return QStringLiteral("%1d %2h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
    if (seconds >= 3600)
        return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1m").arg(seconds / 60);
}

QString usageRowDetail(const UsageData::Row& row, qint64 nowMs)
{
    QString text = QStringLiteral("%1% left").arg(row.left);
    if (row.resets)
        text += QStringLiteral(" · ") + resetText(*row.resets, nowMs);
    return text;
}

bool usageLow(int left)
{
    return left < 15;
}

Rgb usageGroupColor(const QString& name)
{
    if (name == QLatin1String("Claude"))
        return {0.851, 0.467, 0.341};
    return {0.55, 0.66, 0.82};
}

} // namespace halyard
