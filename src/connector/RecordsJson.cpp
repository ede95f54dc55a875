/*
 * Turns each record into a compact JSON object for the wire. Every toJson writes its required
 * fields always and its optional fields only when they are set. Nested record lists go through
 * arrayOf, which calls the matching toJson for each element. encode wraps the object in a compact
 * document and rewrites lone surrogates in the bytes before returning them; the explicit
 * instantiations at the end provide encode for the seven record types.
 */
#include "Records.h"

#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halyard {

namespace {

// An unset optional leaves the key out rather than writing null; the Qt decoders read an absent
// key and null alike as unset.
template <typename T>
void putOpt(QJsonObject& o, const char* key, const std::optional<T>& v)
{
    if (v)
        o.insert(QLatin1String(key), QJsonValue(*v));
}

// A string list needs its own overload because QJsonValue has no constructor from QStringList.
// This non-template overload wins over the template for an exact match, so the list goes out as an
// array of strings.
void putOpt(QJsonObject& o, const char* key, const std::optional<QStringList>& v)
{
    if (v)
        o.insert(QLatin1String(key), QJsonArray::fromStringList(*v));
}

// Keeps the list's order and turns an empty list into [].
template <typename T>
QJsonArray arrayOf(const QList<T>& list)
{
    QJsonArray a;
    for (const auto& e : list)
        a.append(toJson(e));
    return a;
}

} // namespace

QJsonObject toJson(const Option& v)
{
    QJsonObject o{{"n", v.n}, {"label", v.label}};
    putOpt(o, "recommended", v.recommended);
    return o;
}

QJsonObject toJson(const Item& v)
{
    // Required fields are written even when they hold an empty string.
    QJsonObject o{{"id", v.id}, {"agent", v.agent}, {"kind", v.kind}, {"title", v.title}, {"created", v.created}};
    putOpt(o, "body", v.body);
    // options is an optional list of records, so it goes through arrayOf, which putOpt cannot do.
    if (v.options)
        o.insert("options", arrayOf(*v.options));
    putOpt(o, "replies", v.replies);
    return o;
}

QJsonObject toJson(const Agent& v)
{
    QJsonObject o{{"id", v.id},     {"machine", v.machine}, {"pane", v.pane},   {"kind", v.kind},
                  {"name", v.name}, {"title", v.title},     {"cwd", v.cwd},     {"status", v.status},
                  {"since", v.since}};
    putOpt(o, "source", v.source);
    putOpt(o, "session", v.session);
    putOpt(o, "subagents", v.subagents);
    putOpt(o, "activity", v.activity);
    putOpt(o, "read_only", v.readOnly);
    return o;
}

QJsonObject toJson(const Machine& v)
{
    QJsonObject o{{"id", v.id},           {"name", v.name}, {"os", v.os},          {"can_route", v.canRoute},
                  {"primary", v.primary}, {"tarn", v.tarn}, {"version", v.version}};
    putOpt(o, "folders", v.folders);
    return o;
}

QJsonObject toJson(const MachineState& v)
{
    // MachineState has no optional fields; its machine, agents and inbox are nested as an object
    // and two arrays.
    return QJsonObject{{"seq", v.seq}, {"machine", toJson(v.machine)}, {"agents", arrayOf(v.agents)},
                       {"inbox", arrayOf(v.inbox)}};
}

QJsonObject toJson(const MeshView& v)
{
    QJsonObject o{{"me", v.me},
                  {"machines", arrayOf(v.machines)},
                  {"online", QJsonArray::fromStringList(v.online)},
                  {"connected", v.connected},
                  {"smart", v.smart},
                  {"primary", v.primary}};
    putOpt(o, "brain", v.brain);
    putOpt(o, "claude_hooks", v.claudeHooks);
    putOpt(o, "relay_error", v.relayError);
    putOpt(o, "tarn_install", v.tarnInstall);
    putOpt(o, "tarn_install_error", v.tarnInstallError);
    return o;
}

QJsonObject toJson(const Receipt& v)
{
    QJsonObject o{{"req", v.req}, {"ok", v.ok}, {"text", v.text}};
    putOpt(o, "agent", v.agent);
    return o;
}

template <typename T>
QByteArray encode(const T& v)
{
    // Compact leaves no whitespace between tokens.
    QByteArray json = QJsonDocument(toJson(v)).toJson(QJsonDocument::Compact);
    // Text from outside (a hook's message, a session log) may hold half of a
    // surrogate pair; the wire never carries one.
    jsontext::replaceLoneSurrogates(json.data(), size_t(json.size()));
    return json;
}

// encode is defined only in this file, so each record type it is used with needs an instantiation
// here.
template QByteArray encode(const Option&);
template QByteArray encode(const Item&);
template QByteArray encode(const Agent&);
template QByteArray encode(const Machine&);
template QByteArray encode(const MachineState&);
template QByteArray encode(const MeshView&);
template QByteArray encode(const Receipt&);

} // namespace halyard
