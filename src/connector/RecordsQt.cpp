// The same decoding rules over Qt JSON values (small bodies, scenario files),
// and hashing of the records.

#include "Records.h"

#include "JsonText.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstring>

namespace halyard {

namespace {

bool read(const QJsonValue& v, QString& out)
{
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool read(const QJsonValue& v, bool& out)
{
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// toInteger() gives its default for anything not integral, so two different
// defaults tell an integral number apart. A QJsonValue built in code from the
// double 1.0 still passes: Qt JSON keeps no trace of how a number was written.
// Parsed text is handled in prepare() below.
bool read(const QJsonValue& v, qint64& out)
{
    if (!v.isDouble())
        return false;
    const qint64 a = v.toInteger(0);
    if (a != v.toInteger(1))
        return false;
    out = a;
    return true;
}

bool read(const QJsonValue& v, QStringList& out)
{
    if (!v.isArray())
        return false;
    const QJsonArray arr = v.toArray();
    out.clear();
    out.reserve(arr.size());
    for (const QJsonValue& e : arr) {
        if (!e.isString())
            return false;
        out.append(e.toString());
    }
    return true;
}

template <typename Record>
bool take(std::optional<Record>&& r, Record& out)
{
    if (!r)
        return false;
    out = std::move(*r);
    return true;
}

bool read(const QJsonValue& v, Option& out) { return take(optionFromJson(v), out); }
bool read(const QJsonValue& v, Item& out) { return take(itemFromJson(v), out); }
bool read(const QJsonValue& v, Agent& out) { return take(agentFromJson(v), out); }
bool read(const QJsonValue& v, Machine& out) { return take(machineFromJson(v), out); }
bool read(const QJsonValue& v, MachineState& out) { return take(machineStateFromJson(v), out); }

template <typename Record>
bool read(const QJsonValue& v, QList<Record>& out)
{
    if (!v.isArray())
        return false;
    const QJsonArray arr = v.toArray();
    out.clear();
    out.reserve(arr.size());
    for (const QJsonValue& e : arr) {
        Record r;
        if (!read(e, r))
            return false;
        out.append(std::move(r));
    }
    return true;
}

template <typename T>
bool read(const QJsonValue& v, std::optional<T>& out)
{
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    T t;
    if (!read(v, t))
        return false;
    out = std::move(t);
    return true;
}

// Reads one key of an object; absent reads as undefined, which every
// non-optional reader refuses.
template <typename T>
bool field(const QJsonObject& o, const char* key, T& out)
{
    return read(o.value(QLatin1StringView(key)), out);
}

template <typename Record, typename Fn>
std::optional<Record> fromObject(const QJsonValue& v, Fn&& fill)
{
    if (!v.isObject())
        return std::nullopt;
    Record r;
    if (!fill(v.toObject(), r))
        return std::nullopt;
    return r;
}

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text handed to Qt's parser, and how many object keys it holds.
struct Prepared {
    QByteArray text;
    qsizetype keys = 0;
};

// One pass over the text that makes Qt's parser read it as the stream's
// decoder does:
// - Qt stores 1.0 and 1e2 as integers, so an int field could not refuse them,
//   and it refuses 1e400 outright, which an unknown key must not be. Every
//   number that is not an integer within 64 bits becomes 0.5: no record field
//   accepts it, and an unknown key ignores it.
// - An unpaired surrogate escape becomes \uFFFD (Qt would keep it as is).
// - An unknown escape, a raw control character in a string, nesting past the limit and invalid
//   UTF-8 fail, as they do in simdjson.
// - Keys are counted, because Qt's objects keep only the last of a repeated key.
// Malformed text is otherwise left for the parser to refuse.
std::optional<Prepared> prepare(const QByteArray& in)
{
    const std::string_view text = jsontext::withoutByteOrderMark(std::string_view(in.constData(), size_t(in.size())));
    // Qt would skip a second mark too.
    if (text != jsontext::withoutByteOrderMark(text) || !QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8())
        return std::nullopt;
    const char* p = text.data();
    const size_t n = text.size();
    Prepared out;
    size_t copied = 0;
    bool changed = false;
    const auto replace = [&](size_t from, size_t to, QByteArrayView with) {
        if (!changed)
            out.text.reserve(qsizetype(n));
        changed = true;
        out.text.append(p + copied, qsizetype(from - copied));
        out.text.append(with);
        copied = to;
    };
    int depth = 0;
    for (size_t i = 0; i < n;) {
        const char c = p[i];
        if (c == '"') {
            ++i;
            while (i < n && p[i] != '"') {
                if (static_cast<unsigned char>(p[i]) < 0x20)
                    return std::nullopt;
                if (p[i] != '\\') {
                    ++i;
                    continue;
                }
                bool lone = false;
                const size_t length = jsontext::escapeAt(text, i, &lone);
                // Qt takes any escaped character as itself; JSON has eight and \u.
                if (length == 2 && (i + 1 >= n || !std::strchr("\"\\/bfnrt", p[i + 1]) || p[i + 1] == 0))
                    return std::nullopt;
                if (lone)
                    replace(i, i + length, "\\uFFFD");
                i += length;
            }
            ++i;
            size_t j = i;
            while (j < n && isJsonSpace(p[j]))
                ++j;
            if (j < n && p[j] == ':')
                ++out.keys;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > jsontext::kMaxDepth)
                return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i;
            while (j < n && isNumberChar(p[j]))
                ++j;
            const std::string_view number(p + i, j - i);
            if (!jsontext::isNumber(number))
                return std::nullopt; // Qt would take "1." or "01"
            if (!jsontext::isInt64(number))
                replace(i, j, "0.5");
            i = j;
            continue;
        }
        ++i;
    }
    if (changed)
        out.text.append(p + copied, qsizetype(n - copied));
    else
        out.text = QByteArray(p, qsizetype(n));
    return out;
}

qsizetype keyCount(const QJsonValue& v)
{
    qsizetype count = 0;
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        count = o.size();
        for (auto it = o.begin(); it != o.end(); ++it)
            count += keyCount(it.value());
    } else if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            count += keyCount(e);
    }
    return count;
}

QJsonValue parseObject(const QByteArray& json)
{
    const std::optional<Prepared> prepared = prepare(json);
    if (!prepared)
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(prepared->text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonValue(QJsonValue::Undefined);
    // Fewer keys than the text holds: one was repeated.
    if (keyCount(doc.object()) != prepared->keys)
        return QJsonValue(QJsonValue::Undefined);
    return doc.object();
}

template <typename T>
size_t hashOpt(size_t seed, const std::optional<T>& v)
{
    return v ? qHashMulti(seed, true, *v) : ::qHash(0, seed);
}

} // namespace

std::optional<Option> optionFromJson(const QJsonValue& v)
{
    return fromObject<Option>(v, [](const QJsonObject& o, Option& r) {
        return field(o, "n", r.n) && field(o, "label", r.label) && field(o, "recommended", r.recommended);
    });
}

std::optional<Item> itemFromJson(const QJsonValue& v)
{
    return fromObject<Item>(v, [](const QJsonObject& o, Item& r) {
        return field(o, "id", r.id) && field(o, "agent", r.agent) && field(o, "kind", r.kind)
            && field(o, "title", r.title) && field(o, "body", r.body) && field(o, "options", r.options)
            && field(o, "replies", r.replies) && field(o, "created", r.created);
    });
}

std::optional<Agent> agentFromJson(const QJsonValue& v)
{
    return fromObject<Agent>(v, [](const QJsonObject& o, Agent& r) {
        return field(o, "id", r.id) && field(o, "machine", r.machine) && field(o, "pane", r.pane)
            && field(o, "kind", r.kind) && field(o, "name", r.name) && field(o, "title", r.title)
            && field(o, "cwd", r.cwd) && field(o, "status", r.status) && field(o, "since", r.since)
            && field(o, "source", r.source) && field(o, "session", r.session)
            && field(o, "subagents", r.subagents) && field(o, "activity", r.activity)
            && field(o, "read_only", r.readOnly);
    });
}

std::optional<Machine> machineFromJson(const QJsonValue& v)
{
    return fromObject<Machine>(v, [](const QJsonObject& o, Machine& r) {
        return field(o, "id", r.id) && field(o, "name", r.name) && field(o, "os", r.os)
            && field(o, "can_route", r.canRoute) && field(o, "primary", r.primary) && field(o, "tarn", r.tarn)
            && field(o, "version", r.version) && field(o, "folders", r.folders);
    });
}

std::optional<MachineState> machineStateFromJson(const QJsonValue& v)
{
    return fromObject<MachineState>(v, [](const QJsonObject& o, MachineState& r) {
        return field(o, "seq", r.seq) && field(o, "machine", r.machine) && field(o, "agents", r.agents)
            && field(o, "inbox", r.inbox);
    });
}

std::optional<MeshView> meshViewFromJson(const QJsonValue& v)
{
    return fromObject<MeshView>(v, [](const QJsonObject& o, MeshView& r) {
        return field(o, "me", r.me) && field(o, "machines", r.machines) && field(o, "online", r.online)
            && field(o, "connected", r.connected) && field(o, "smart", r.smart) && field(o, "primary", r.primary)
            && field(o, "brain", r.brain) && field(o, "claude_hooks", r.claudeHooks)
            && field(o, "relay_error", r.relayError) && field(o, "tarn_install", r.tarnInstall)
            && field(o, "tarn_install_error", r.tarnInstallError);
    });
}

std::optional<Receipt> receiptFromJson(const QJsonValue& v)
{
    return fromObject<Receipt>(v, [](const QJsonObject& o, Receipt& r) {
        return field(o, "req", r.req) && field(o, "ok", r.ok) && field(o, "agent", r.agent)
            && field(o, "text", r.text);
    });
}

std::optional<MeshView> decodeMeshViewQt(const QByteArray& json) { return meshViewFromJson(parseObject(json)); }

std::optional<Receipt> decodeReceiptQt(const QByteArray& json) { return receiptFromJson(parseObject(json)); }

size_t qHash(const Option& v, size_t seed)
{
    return hashOpt(qHashMulti(seed, v.n, v.label), v.recommended);
}

size_t qHash(const Item& v, size_t seed)
{
    seed = qHashMulti(seed, v.id, v.agent, v.kind, v.title, v.created);
    seed = hashOpt(seed, v.body);
    seed = hashOpt(seed, v.options);
    return hashOpt(seed, v.replies);
}

size_t qHash(const Agent& v, size_t seed)
{
    seed = qHashMulti(seed, v.id, v.machine, v.pane, v.kind, v.name, v.title, v.cwd, v.status, v.since);
    seed = hashOpt(seed, v.source);
    seed = hashOpt(seed, v.session);
    seed = hashOpt(seed, v.subagents);
    seed = hashOpt(seed, v.activity);
    return hashOpt(seed, v.readOnly);
}

size_t qHash(const Machine& v, size_t seed)
{
    seed = qHashMulti(seed, v.id, v.name, v.os, v.canRoute, v.primary, v.tarn, v.version);
    return hashOpt(seed, v.folders);
}

size_t qHash(const MachineState& v, size_t seed)
{
    return qHashMulti(seed, v.seq, v.machine, v.agents, v.inbox);
}

size_t qHash(const MeshView& v, size_t seed)
{
    seed = qHashMulti(seed, v.me, v.machines, v.online, v.connected, v.smart, v.primary);
    seed = hashOpt(seed, v.brain);
    seed = hashOpt(seed, v.claudeHooks);
    seed = hashOpt(seed, v.relayError);
    seed = hashOpt(seed, v.tarnInstall);
    return hashOpt(seed, v.tarnInstallError);
}

size_t qHash(const Receipt& v, size_t seed)
{
    return hashOpt(qHashMulti(seed, v.req, v.ok, v.text), v.agent);
}

} // namespace halyard
