/*
 * Parses a request body into a JSON object, cleans every string and key in it, and keeps the first
 * fault in error_, which the typed getters may then set. Each getter looks up a key and checks its
 * type and limits; on a problem it records it through fail and returns an empty or zero value, so
 * a caller can read all fields and check ok() once.
 */
#include "RequestBody.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace cleat {

namespace {

// Cleans every string of a JSON value; true when one holds a NUL.
bool cleanValue(QJsonValue& v)
{
    // QJsonValue hands out copies, so each array element and the whole container are assigned back
    // after cleaning.
    bool nul = false;
    if (v.isString()) {
        QString s = v.toString();
        nul = cleanText(s);
        v = s;
    } else if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (auto it = a.begin(); it != a.end(); ++it) {
            QJsonValue e = *it;
            nul |= cleanValue(e);
            *it = e;
        }
        v = a;
    } else if (v.isObject()) {
        // Object keys can't be changed in place, so a new object is built; if two keys clean to
        // the same text, the later one in iteration order replaces the earlier.
        const QJsonObject o = v.toObject();
        QJsonObject out;
        for (auto it = o.begin(); it != o.end(); ++it) {
            QString key = it.key();
            nul |= cleanText(key);
            QJsonValue e = it.value();
            nul |= cleanValue(e);
            out.insert(key, e);
        }
        v = out;
    }
    return nul;
}

} // namespace

bool cleanText(QString& text)
{
    // A NUL is only noted, not removed; the scan goes on so lone surrogates after it are still
    // replaced.
    bool nul = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // A valid pair is skipped as a whole. E.g. "a", 0xD800, "b" becomes "a", U+FFFD, "b"; a
        // low surrogate with no high one before it is replaced too.
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar(QChar::ReplacementCharacter);
        } else if (c.unicode() == 0) {
            nul = true;
        }
    }
    return nul;
}

RequestBody::RequestBody(std::string_view raw)
{
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(raw.data(), qsizetype(raw.size())), &pe);
    // Each early return leaves obj_ empty, so later getters find nothing, while fail keeps this
    // first reason.
    if (pe.error != QJsonParseError::NoError) {
        error_ = QStringLiteral("The body isn't valid JSON (%1).").arg(pe.errorString());
        return;
    }
    if (!doc.isObject()) {
        error_ = QStringLiteral("The body must be a JSON object.");
        return;
    }
    QJsonValue v = doc.object();
    if (cleanValue(v)) {
        error_ = QStringLiteral("Text can't contain NUL characters.");
        return;
    }
    obj_ = v.toObject();
}

void RequestBody::fail(const QString& why)
{
    // Later faults are dropped, so the reported reason is always the earliest one.
    if (error_.isEmpty())
        error_ = why;
}

bool RequestBody::fits(const char* key, const QString& s, qsizetype maxChars)
{
    // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as
    // two toward maxChars.
    if (s.size() <= maxChars)
        return true;
    fail(QStringLiteral("\"%1\" is longer than %2 characters.").arg(QLatin1String(key)).arg(maxChars));
    return false;
}

QString RequestBody::str(const char* key, bool allowEmpty, qsizetype maxChars)
{
    const QJsonValue v = obj_.value(QLatin1String(key));
    // Whitespace-only text counts as empty here, but the string returned is not trimmed.
    if (!v.isString() || (!allowEmpty && v.toString().trimmed().isEmpty())) {
        fail(QStringLiteral("\"%1\" must be a%2 string.")
                 .arg(QLatin1String(key), allowEmpty ? QString() : QStringLiteral(" non-empty")));
        return {};
    }
    const QString s = v.toString();
    return fits(key, s, maxChars) ? s : QString();
}

std::optional<QString> RequestBody::optStr(const char* key, qsizetype maxChars)
{
    const QJsonValue v = obj_.value(QLatin1String(key));
    // An absent or null field is nullopt with no fault; a caller tells that apart from a refused
    // field by ok().
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString()) {
        fail(QStringLiteral("\"%1\" must be a string.").arg(QLatin1String(key)));
        return std::nullopt;
    }
    const QString s = v.toString();
    return fits(key, s, maxChars) ? std::optional(s) : std::nullopt;
}

qint64 RequestBody::integer(const char* key, qint64 min, qint64 max)
{
    const QJsonValue v = obj_.value(QLatin1String(key));
    const double d = v.toDouble();
    if (!v.isDouble() || std::floor(d) != d || d < double(min) || d > double(max)) {
        fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3.").arg(QLatin1String(key)).arg(min).arg(max));
        return 0;
    }
    return v.toInteger();
}

bool RequestBody::boolean(const char* key)
{
    const QJsonValue v = obj_.value(QLatin1String(key));
    if (!v.isBool())
        fail(QStringLiteral("\"%1\" must be true or false.").arg(QLatin1String(key)));
    // A non-bool value reads as false after the fault is recorded.
    return v.toBool();
}

} // namespace cleat
