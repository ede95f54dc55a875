/*
 * Turns the connector's raw HTTP answers (a status, 0 when nothing came back, plus an optional
 * body) into the plain result values the pairing code uses. Three private helpers do the shared
 * work: one parses a body into a JSON object or nothing, one checks that every member is a string,
 * and one maps a status to an error text. The decoders are strict where the header promises it:
 * one value of the wrong type discards the whole answer rather than part of it. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "PairingAnswers.h"

#include "connector/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace halyard {

namespace {

// Gives nothing for a missing body, for bad JSON, or for JSON whose top level is an array or a
// scalar, so callers test the optional instead of a parse error.
std::optional<QJsonObject> object(const std::optional<QByteArray>& body)
{
    if (!body)
        return std::nullopt;
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(*body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// An empty object passes, since the loop never runs.
bool allStrings(const QJsonObject& o)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!it.value().isString())
            return false;
    return true;
}


// Used by the browser-app and browser-pair readers. A 200 means no error and 0 means no answer
// arrived. Any other status yields the trimmed body, which is an empty string when the body is
// empty or missing.
std::optional<QString> connectorError(int status, const std::optional<QByteArray>& body)
{
    if (status == 200)
        return std::nullopt;
    if (status == 0)
        return QStringLiteral("The connector isn't running.");
    return trimmedBody(body);
}

} // namespace

std::optional<WebAppState> decodeWebAppState(const QByteArray& body)
{
    const auto o = object(body);
    if (!o)
        return std::nullopt;
    WebAppState s;
    using json::optionalField;
    // The && chain stops at the first key that is present with the wrong type. An absent key
    // leaves the struct's default, so tailscale stays true when omitted.
    const bool ok = optionalField(*o, "private", s.isPrivate) && optionalField(*o, "private_url", s.privateUrl)
        && optionalField(*o, "public_url", s.publicUrl) && optionalField(*o, "url", s.url)
        && optionalField(*o, "error", s.error) && optionalField(*o, "tailscale", s.tailscale)
        && optionalField(*o, "tailscale_error", s.tailscaleError);
    if (!ok)
        return std::nullopt;
    return s;
}

std::optional<MachineInvite> decodeMachineInvite(const QByteArray& body)
{
    const auto o = object(body);
    if (!o)
        return std::nullopt;
    MachineInvite m;
    // Each required string is written through its pointer into m. A missing key reads as
    // Undefined, which fails isString, so a missing key is rejected the same way as a wrong type.
    for (const auto& [key, field] : {std::pair{"invite", &m.invite}, std::pair{"fingerprint", &m.fingerprint},
                                     std::pair{"command", &m.command}, std::pair{"prompt", &m.prompt}}) {
        const QJsonValue v = o->value(QLatin1String(key));
        if (!v.isString())
            return std::nullopt;
        *field = v.toString();
    }
    const QJsonValue steps = o->value(QLatin1String("steps"));
    if (!steps.isArray())
        return std::nullopt;
    // One non-string step rejects the whole invite rather than dropping that step; an empty array
    // is accepted.
    for (const QJsonValue& step : steps.toArray()) {
        if (!step.isString())
            return std::nullopt;
        m.steps << step.toString();
    }
    // A whole number; QJsonValue keeps 64-bit integers exact.
    const QJsonValue expires = o->value(QLatin1String("expires"));
    // Rejects a missing or non-numeric expires and any fraction. For 1.5 the two sides of the
    // comparison differ, so the invite is dropped.
    if (!expires.isDouble() || expires.toDouble() != double(expires.toInteger()))
        return std::nullopt;
    m.expires = expires.toInteger();
    return m;
}

QString trimmedBody(const std::optional<QByteArray>& body)
{
    // Invalid UTF-8 bytes become replacement characters rather than failing.
    return body ? QString::fromUtf8(*body).trimmed() : QString();
}

PhonePairResult phonePairResult(int status, const std::optional<QByteArray>& body)
{
    PhonePairResult r;
    // The url is taken only from an object made entirely of strings that has a url key. A single
    // non-string member discards it, even on a 200.
    if (const auto o = object(body); o && allStrings(*o) && o->contains(QLatin1String("url")))
        r.url = o->value(QLatin1String("url")).toString();
    r.localOnly = status == 409;
    // Every non-200 status, including 0, gets an error, and a 409 carries both localOnly and that
    // error. The text is empty when nothing answered, and the caller turns that into its own
    // message.
    if (status != 200)
        r.error = trimmedBody(body);
    return r;
}

std::optional<QString> shareError(int status, const std::optional<QByteArray>& body)
{
    if (status == 200)
        return std::nullopt;
    return trimmedBody(body);
}

WebAppResult webAppResult(int status, const std::optional<QByteArray>& body)
{
    WebAppResult r;
    if (status == 200 && body)
        r.state = decodeWebAppState(*body);
    r.error = connectorError(status, body);
    return r;
}

BrowserPairResult browserPairResult(int status, const std::optional<QByteArray>& body)
{
    BrowserPairResult r;
    if (status == 200) {
        const auto o = object(body);
        // On a 200, a non-object body, a missing key or a non-string value all give an empty
        // string rather than no link. Any other status leaves link unset.
        const QJsonValue v = o ? o->value(QLatin1String("browser_url")) : QJsonValue();
        r.link = v.isString() ? v.toString() : QString();
    }
    r.error = connectorError(status, body);
    return r;
}

InviteResult inviteResult(int status, const std::optional<QByteArray>& body)
{
    InviteResult r;
    if (status == 200 && body)
        r.invite = decodeMachineInvite(*body);
    r.localOnly = status == 409;
    // A 200 whose body fails to decode gets a fixed message. Other statuses use the body text, and
    // an empty body (as with status 0) is read as the connector not running.
    if (!r.invite && !r.localOnly) {
        const QString text = trimmedBody(body);
        if (status == 200)
            r.error = QStringLiteral("The connector's invitation couldn't be read.");
        else if (!text.isEmpty())
            r.error = text;
        else
            r.error = QStringLiteral("The connector isn't running.");
    }
    return r;
}

QStringList sshHostsFrom(int status, const std::optional<QByteArray>& body)
{
    if (status != 200 || !body)
        return {};
    // Invalid JSON yields a null document, which fails isArray, so no separate parse check is
    // needed.
    const QJsonDocument doc = QJsonDocument::fromJson(*body);
    if (!doc.isArray())
        return {};
    QStringList hosts;
    // Any non-string entry empties the whole list, so the caller never sees a partial host list.
    for (const QJsonValue& v : doc.array()) {
        if (!v.isString())
            return {};
        hosts << v.toString();
    }
    return hosts;
}

QString sshProgressText(const SshProgress& p)
{
    QStringList parts;
    // Output "done" with error "timeout" gives "done\nError: timeout"; when both are empty the
    // result is an empty string.
    if (!p.output.isEmpty())
        parts << p.output;
    if (!p.error.isEmpty())
        parts << QStringLiteral("Error: ") + p.error;
    return parts.join(QLatin1Char('\n'));
}

QString sshInstallText(int status, const std::optional<QByteArray>& body)
{
    if (status == 0)
        return QStringLiteral("Error: The connector isn't running.");
    const auto parsed = object(body);
    // A refusal in plain text (a bad host, say) must not end in a blank box.
    if (!parsed && status != 200 && !trimmedBody(body).isEmpty())
        return QStringLiteral("Error: ") + trimmedBody(body);
    // A 200 without a parsable object, or an error status with an empty body, falls through to an
    // empty object. In that case, and for non-string values, toString() gives empty output and
    // error.
    const QJsonObject o = parsed.value_or(QJsonObject());
    SshProgress p;
    p.output = o.value(QLatin1String("output")).toString();
    p.error = o.value(QLatin1String("error")).toString();
    return sshProgressText(p);
}

std::optional<SshJob> sshJobFrom(int status, const std::optional<QByteArray>& body)
{
    const auto o = object(body);
    if (status != 200 || !o)
        return std::nullopt;
    const QJsonValue job = o->value(QLatin1String("job"));
    // An empty job id counts as no job, so the caller shows the answer's text instead of polling.
    if (!job.isString() || job.toString().isEmpty())
        return std::nullopt;
    return SshJob{job.toString()};
}

std::optional<SshProgress> sshProgressFrom(int status, const std::optional<QByteArray>& body)
{
    const auto o = object(body);
    if (status != 200 || !o)
        return std::nullopt;
    SshProgress p;
    // Absent keys keep the defaults, so {} reads as an unfinished job with no output; a key of the
    // wrong type rejects the whole look.
    if (!json::optionalField(*o, "output", p.output) || !json::optionalField(*o, "error", p.error)
        || !json::optionalField(*o, "done", p.done))
        return std::nullopt;
    return p;
}

bool scannableLink(const QString& link)
{
    // The length is counted in UTF-16 code units and checked before any parsing.
    if (link.isEmpty() || link.size() > kMaxQrLinkLength)
        return false;
    // Spaces and control characters are refused before QUrl parses the link.
    for (const QChar c : link)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

std::optional<MachineSeen> newMachine(const QList<MachineSeen>& machines, const QSet<QString>& known)
{
    // Returns only the first unknown machine in list order. Later new ones are found on a later
    // call, once the caller has added this id to known.
    for (const MachineSeen& m : machines)
        if (!known.contains(m.id))
            return m;
    return std::nullopt;
}

} // namespace halyard
