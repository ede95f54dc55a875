// Snapshot decoding with simdjson on-demand: the event stream's fast path.
// Each reader returns false on the first defect, so one bad agent fails the
// whole snapshot without building the rest.

#include "Records.h"

#include <simdjson.h>

#include <cstring>
#include <memory>

namespace halyard {

namespace {

namespace od = simdjson::ondemand;

// Marks required keys as they are seen; the record decodes only when all were.
class Required {
public:
    bool mark(unsigned bit, bool ok)
    {
        m_seen |= 1u << bit;
        return ok;
    }
    bool all(unsigned count) const { return m_seen == (1u << count) - 1; }

private:
    unsigned m_seen = 0;
};

bool read(od::value& v, QString& out)
{
    std::string_view s;
    if (v.get_string().get(s))
        return false;
    out = QString::fromUtf8(s.data(), qsizetype(s.size()));
    return true;
}

bool read(od::value& v, bool& out) { return !v.get_bool().get(out); }

// get_int64 refuses fractions (1.5) and integral fractions (1.0) alike.
bool read(od::value& v, qint64& out)
{
    int64_t n = 0;
    if (v.get_int64().get(n))
        return false;
    out = n;
    return true;
}

bool read(od::value& v, QStringList& out)
{
    od::array arr;
    if (v.get_array().get(arr))
        return false;
    out.clear();
    for (auto el : arr) {
        od::value ev;
        if (std::move(el).get(ev))
            return false;
        QString s;
        if (!read(ev, s))
            return false;
        out.append(std::move(s));
    }
    return true;
}

bool readFields(od::object& obj, Option& out);
bool readFields(od::object& obj, Item& out);
bool readFields(od::object& obj, Agent& out);
bool readFields(od::object& obj, Machine& out);
bool readFields(od::object& obj, MachineState& out);

template <typename Record>
    requires requires(od::object& o, Record& r) { readFields(o, r); }
bool read(od::value& v, Record& out)
{
    od::object obj;
    if (v.get_object().get(obj))
        return false;
    return readFields(obj, out);
}

template <typename Record>
bool read(od::value& v, QList<Record>& out)
{
    od::array arr;
    if (v.get_array().get(arr))
        return false;
    out.clear();
    for (auto el : arr) {
        od::value ev;
        if (std::move(el).get(ev))
            return false;
        Record r;
        if (!read(ev, r))
            return false;
        out.append(std::move(r));
    }
    return true;
}

// Null and absent both mean "no value"; anything else must have the type.
template <typename T>
bool read(od::value& v, std::optional<T>& out)
{
    bool isNull = false;
    if (v.is_null().get(isNull))
        return false;
    if (isNull) {
        out.reset();
        return true;
    }
    T t;
    if (!read(v, t))
        return false;
    out = std::move(t);
    return true;
}

// Unknown keys are ignored, but their values must still be well-formed JSON,
// so both decoders agree on what a malformed snapshot is.
bool skip(od::value& v, int depth = 0)
{
    if (depth > 1100) // the parser stops at 1024 levels anyway
        return false;
    od::json_type type;
    if (v.type().get(type))
        return false;
    switch (type) {
    case od::json_type::object: {
        od::object obj;
        if (v.get_object().get(obj))
            return false;
        for (auto f : obj) {
            od::field field;
            std::string_view key;
            if (std::move(f).get(field) || field.unescaped_key().get(key))
                return false;
            if (!skip(field.value(), depth + 1))
                return false;
        }
        return true;
    }
    case od::json_type::array: {
        od::array arr;
        if (v.get_array().get(arr))
            return false;
        for (auto el : arr) {
            od::value ev;
            if (std::move(el).get(ev) || !skip(ev, depth + 1))
                return false;
        }
        return true;
    }
    case od::json_type::number: {
        double d;
        return !v.get_double().get(d);
    }
    case od::json_type::string: {
        std::string_view s;
        return !v.get_string().get(s);
    }
    case od::json_type::boolean: {
        bool b;
        return !v.get_bool().get(b);
    }
    case od::json_type::null: {
        bool isNull = false;
        return !v.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

// Calls fn(key, value) for every field; fn returns false to fail the record.
template <typename Fn>
bool eachField(od::object& obj, Fn&& fn)
{
    for (auto f : obj) {
        od::field field;
        std::string_view key;
        if (std::move(f).get(field) || field.unescaped_key().get(key))
            return false;
        if (!fn(key, field.value()))
            return false;
    }
    return true;
}

bool readFields(od::object& obj, Option& out)
{
    Required req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "n")
                             return req.mark(0, read(v, out.n));
                         if (k == "label")
                             return req.mark(1, read(v, out.label));
                         if (k == "recommended")
                             return read(v, out.recommended);
                         return skip(v);
                     })
        && req.all(2);
}

bool readFields(od::object& obj, Item& out)
{
    Required req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "id")
                             return req.mark(0, read(v, out.id));
                         if (k == "agent")
                             return req.mark(1, read(v, out.agent));
                         if (k == "kind")
                             return req.mark(2, read(v, out.kind));
                         if (k == "title")
                             return req.mark(3, read(v, out.title));
                         if (k == "created")
                             return req.mark(4, read(v, out.created));
                         if (k == "body")
                             return read(v, out.body);
                         if (k == "options")
                             return read(v, out.options);
                         if (k == "replies")
                             return read(v, out.replies);
                         return skip(v);
                     })
        && req.all(5);
}

bool readFields(od::object& obj, Agent& out)
{
    Required req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "id")
                             return req.mark(0, read(v, out.id));
                         if (k == "machine")
                             return req.mark(1, read(v, out.machine));
                         if (k == "pane")
                             return req.mark(2, read(v, out.pane));
                         if (k == "kind")
                             return req.mark(3, read(v, out.kind));
                         if (k == "name")
                             return req.mark(4, read(v, out.name));
                         if (k == "title")
                             return req.mark(5, read(v, out.title));
                         if (k == "cwd")
                             return req.mark(6, read(v, out.cwd));
                         if (k == "status")
                             return req.mark(7, read(v, out.status));
                         if (k == "since")
                             return req.mark(8, read(v, out.since));
                         if (k == "source")
                             return read(v, out.source);
                         if (k == "session")
                             return read(v, out.session);
                         if (k == "subagents")
                             return read(v, out.subagents);
                         if (k == "activity")
                             return read(v, out.activity);
                         if (k == "read_only")
                             return read(v, out.readOnly);
                         return skip(v);
                     })
        && req.all(9);
}

bool readFields(od::object& obj, Machine& out)
{
    Required req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "id")
                             return req.mark(0, read(v, out.id));
                         if (k == "name")
                             return req.mark(1, read(v, out.name));
                         if (k == "os")
                             return req.mark(2, read(v, out.os));
                         if (k == "can_route")
                             return req.mark(3, read(v, out.canRoute));
                         if (k == "primary")
                             return req.mark(4, read(v, out.primary));
                         if (k == "tarn")
                             return req.mark(5, read(v, out.tarn));
                         if (k == "version")
                             return req.mark(6, read(v, out.version));
                         if (k == "folders")
                             return read(v, out.folders);
                         return skip(v);
                     })
        && req.all(7);
}

bool readFields(od::object& obj, MachineState& out)
{
    Required req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "seq")
                             return req.mark(0, read(v, out.seq));
                         if (k == "machine")
                             return req.mark(1, read(v, out.machine));
                         if (k == "agents")
                             return req.mark(2, read(v, out.agents));
                         if (k == "inbox")
                             return req.mark(3, read(v, out.inbox));
                         return skip(v);
                     })
        && req.all(4);
}

bool readFields(od::object& obj, MeshView& out)
{
    Required req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "me")
                             return req.mark(0, read(v, out.me));
                         if (k == "machines")
                             return req.mark(1, read(v, out.machines));
                         if (k == "online")
                             return req.mark(2, read(v, out.online));
                         if (k == "connected")
                             return req.mark(3, read(v, out.connected));
                         if (k == "smart")
                             return req.mark(4, read(v, out.smart));
                         if (k == "primary")
                             return req.mark(5, read(v, out.primary));
                         if (k == "brain")
                             return read(v, out.brain);
                         if (k == "claude_hooks")
                             return read(v, out.claudeHooks);
                         if (k == "relay_error")
                             return read(v, out.relayError);
                         if (k == "tarn_install")
                             return read(v, out.tarnInstall);
                         if (k == "tarn_install_error")
                             return read(v, out.tarnInstallError);
                         return skip(v);
                     })
        && req.all(6);
}

bool readFields(od::object& obj, Receipt& out)
{
    Required req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "req")
                             return req.mark(0, read(v, out.req));
                         if (k == "ok")
                             return req.mark(1, read(v, out.ok));
                         if (k == "text")
                             return req.mark(2, read(v, out.text));
                         if (k == "agent")
                             return read(v, out.agent);
                         return skip(v);
                     })
        && req.all(3);
}

// The parser and a padded copy of the input are kept per thread: the stream
// decodes a snapshot every few seconds and reallocating 1 MB each time shows.
struct Scratch {
    od::parser parser;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
};

template <typename Record>
std::optional<Record> decodeRoot(std::string_view json)
{
    thread_local Scratch scratch;
    const size_t need = json.size() + simdjson::SIMDJSON_PADDING;
    if (scratch.capacity < need) {
        scratch.buffer.reset(new char[need]);
        scratch.capacity = need;
    }
    if (!json.empty())
        std::memcpy(scratch.buffer.get(), json.data(), json.size());
    std::memset(scratch.buffer.get() + json.size(), 0, simdjson::SIMDJSON_PADDING);

    od::document doc;
    if (scratch.parser.iterate(scratch.buffer.get(), json.size(), scratch.capacity).get(doc))
        return std::nullopt;
    od::object obj;
    if (doc.get_object().get(obj))
        return std::nullopt;
    Record out;
    if (!readFields(obj, out))
        return std::nullopt;
    // Anything after the root object makes the text malformed.
    const char* rest = nullptr;
    if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<MeshView> decodeMeshView(std::string_view json) { return decodeRoot<MeshView>(json); }

std::optional<Receipt> decodeReceipt(std::string_view json) { return decodeRoot<Receipt>(json); }

} // namespace halyard
