/*
 * Decodes the connector's api/peek answer into PeekData on an all-or-nothing basis. Each helper
 * reports a wrong type as a failure. listOf rejects a whole list when any one element fails, and
 * peekDataFromJson rejects the whole record when any one field fails. messageIdentity builds a
 * text key from a message.
 */
#include "peek/PeekData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace halyard {

namespace {

// Whole numbers only: 1.5 is not a time.
std::optional<qint64> int64Of(const QJsonValue& v)
{
    // Only finite, whole JSON numbers pass. 1700 passes, while 1.5, NaN and the string "1700" do
    // not.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d))
        return std::nullopt;
    return v.toInteger();
}

// Absent and null are absent; anything but a string is a fault.
bool optString(const QJsonObject& o, QLatin1StringView key, std::optional<QString>& out)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// role and text are required strings. A ts that is present and not null must be a whole number, or
// the whole message fails rather than just losing its time.
std::optional<PeekMsg> msgFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue role = o.value(QLatin1StringView("role"));
    const QJsonValue text = o.value(QLatin1StringView("text"));
    if (!role.isString() || !text.isString())
        return std::nullopt;
    PeekMsg m{role.toString(), text.toString(), std::nullopt};
    const QJsonValue ts = o.value(QLatin1StringView("ts"));
    if (!ts.isUndefined() && !ts.isNull()) {
        m.ts = int64Of(ts);
        if (!m.ts)
            return std::nullopt;
    }
    return m;
}

// started is required here; a null or missing value fails the subagent.
std::optional<PeekSub> subFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue description = o.value(QLatin1StringView("description"));
    const auto started = int64Of(o.value(QLatin1StringView("started")));
    if (!description.isString() || !started)
        return std::nullopt;
    return PeekSub{description.toString(), *started};
}

// An absent or null key leaves out empty, while an empty array gives an empty list. out is written
// only when every element decodes.
template <typename T, typename F>
bool listOf(const QJsonObject& o, QLatin1StringView key, F decode, std::optional<QList<T>>& out)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isArray())
        return false;
    const QJsonArray array = v.toArray();
    QList<T> list;
    list.reserve(array.size());
    for (const QJsonValue& e : array) {
        auto decoded = decode(e);
        if (!decoded)
            return false;
        list << std::move(*decoded);
    }
    out = std::move(list);
    return true;
}

} // namespace

std::optional<PeekData> peekDataFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    PeekData d;
    // The checks stop at the first failure, and the partly filled d is then dropped.
    if (!listOf<PeekMsg>(o, QLatin1StringView("messages"), msgFromJson, d.messages)
        || !listOf<PeekSub>(o, QLatin1StringView("subagents"), subFromJson, d.subagents)
        || !optString(o, QLatin1StringView("model"), d.model) || !optString(o, QLatin1StringView("branch"), d.branch)
        || !optString(o, QLatin1StringView("screen"), d.screen))
        return std::nullopt;
    return d;
}

std::optional<PeekData> decodePeekData(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A parse error or a top level that is not an object, such as an array, gives nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return peekDataFromJson(doc.object());
}

QString messageIdentity(const PeekMsg& msg)
{
    // A missing ts counts as 0. Role "me", no time and text "hello" give "me|0|hello", so messages
    // that agree on all three parts share one identity.
    return msg.role + QLatin1Char('|') + QString::number(msg.ts.value_or(0)) + QLatin1Char('|') + msg.text.left(40);
}

} // namespace halyard
