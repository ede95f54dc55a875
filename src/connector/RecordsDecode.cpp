// Snapshot decoding with simdjson on-demand: the event stream's fast path.
// Each reader returns false on the first defect, so one bad agent fails the
// whole snapshot without building the rest.

#include "Records.h"

#include "JsonText.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

namespace halyard {

namespace {

namespace od = simdjson::ondemand;

// Names of one object's fields, to refuse a repeated one. A short list
// until it grows, so an object of thousands of keys stays linear.
class Names {
public:
    // Uses a linear search while at most 16 names are held. The 17th insert copies the whole list
    // into the hash set, and from then on only the set is consulted. Returns false for a name
    // already seen.
    bool insert(std::string_view name)
    {
        if (m_set.empty()) {
            if (std::find(m_list.begin(), m_list.end(), name) != m_list.end())
                return false;
            m_list.push_back(name);
            if (m_list.size() > 16)
                m_set.insert(m_list.begin(), m_list.end());
            return true;
        }
        return m_set.insert(name).second;
    }

private:
    // Holds views of the key text, not copies.
    std::vector<std::string_view> m_list;
    std::unordered_set<std::string_view> m_set;
};

// Every known key has a bit, required ones first; a record decodes only when
// all required keys were seen and none came twice. Repeated unknown keys fail
// too: a repeated key is read differently by different parsers.
class Keys {
public:
    // Marks the key's bit even when its value failed to read. Returns false when the bit was
    // already set, so a duplicated known key fails the record whatever the two values hold.
    bool take(unsigned bit, bool ok)
    {
        if (m_seen & (1u << bit))
            return false;
        m_seen |= 1u << bit;
        return ok;
    }
    bool unknown(std::string_view name) { return m_unknown.insert(name); }
    // Checks the low `required` bits: all(5) needs bits 0 to 4. Optional keys own bits from
    // required upward, so their presence or absence never affects this test.
    bool all(unsigned required) const
    {
        const unsigned mask = (1u << required) - 1;
        return (m_seen & mask) == mask;
    }

private:
    unsigned m_seen = 0;
    Names m_unknown;
};

// get_string yields the unescaped UTF-8, which is copied into the QString; a value of any other
// type fails.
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

// Every element must be a string. out is cleared first, and a failure partway leaves it partly
// filled, but the enclosing record then fails as a whole.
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

// Chosen only for types that have a readFields overload, so records nest: the machine inside a
// MachineState reads through this.
template <typename Record>
    requires requires(od::object& o, Record& r) { readFields(o, r); }
bool read(od::value& v, Record& out)
{
    od::object obj;
    if (v.get_object().get(obj))
        return false;
    return readFields(obj, out);
}

// An array of records; the first bad element fails the list and ends the iteration.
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
    // If is_null itself fails on a broken token, the field fails instead of falling through to the
    // typed read.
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

// Unknown keys are ignored whatever their value, which must still be
// well-formed JSON, so both decoders agree on what a malformed snapshot is.
// Nesting past the shared limit fails before the parser has to go there.
bool skip(od::value& v)
{
    // type() picks the branch; each branch then reads the value as that type, and that read is
    // what accepts or refuses the token.
    od::json_type type;
    if (v.type().get(type))
        return false;
    switch (type) {
    case od::json_type::object: {
        od::object obj;
        // The depth test comes before the container is entered, so a value nested at depth 129
        // fails without being opened.
        if (v.current_depth() > jsontext::kMaxDepth || v.get_object().get(obj))
            return false;
        // Duplicate keys are refused inside skipped objects too, at every level of nesting.
        Names names;
        for (auto f : obj) {
            od::field field;
            std::string_view key;
            if (std::move(f).get(field) || field.unescaped_key().get(key) || !names.insert(key))
                return false;
            if (!skip(field.value()))
                return false;
        }
        return true;
    }
    case od::json_type::array: {
        od::array arr;
        if (v.current_depth() > jsontext::kMaxDepth || v.get_array().get(arr))
            return false;
        for (auto el : arr) {
            od::value ev;
            if (std::move(el).get(ev) || !skip(ev))
                return false;
        }
        return true;
    }
    case od::json_type::number: {
        // Any magnitude: 1e400 is a number even if no double holds it.
        std::string_view token = v.raw_json_token();
        // raw_json_token can carry the whitespace that follows the number, which isNumber would
        // reject, so it is trimmed first: "12 " is checked as 12.
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
            token.remove_suffix(1);
        return jsontext::isNumber(token);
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
        // The value must actually read as null, not merely be typed null.
        return !v.is_null().get(isNull) && isNull;
    }
    }
    // Reached only for a json_type outside the cases above.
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

// n and label are required (bits 0 and 1), and recommended is optional. Any other key is recorded
// as unknown and its value skipped.
bool readFields(od::object& obj, Option& out)
{
    Keys req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "n")
                             return req.take(0, read(v, out.n));
                         if (k == "label")
                             return req.take(1, read(v, out.label));
                         if (k == "recommended")
                             return req.take(2, read(v, out.recommended));
                         return req.unknown(k) && skip(v);
                     })
        && req.all(2);
}

// The first five keys, id through created, are required; body, options and replies may be absent
// or null.
bool readFields(od::object& obj, Item& out)
{
    Keys req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "id")
                             return req.take(0, read(v, out.id));
                         if (k == "agent")
                             return req.take(1, read(v, out.agent));
                         if (k == "kind")
                             return req.take(2, read(v, out.kind));
                         if (k == "title")
                             return req.take(3, read(v, out.title));
                         if (k == "created")
                             return req.take(4, read(v, out.created));
                         if (k == "body")
                             return req.take(5, read(v, out.body));
                         if (k == "options")
                             return req.take(6, read(v, out.options));
                         if (k == "replies")
                             return req.take(7, read(v, out.replies));
                         return req.unknown(k) && skip(v);
                     })
        && req.all(5);
}

// Bits 0 to 8, id through since, are required. The remaining five keys are optional, with
// read_only filling readOnly.
bool readFields(od::object& obj, Agent& out)
{
    Keys req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "id")
                             return req.take(0, read(v, out.id));
                         if (k == "machine")
                             return req.take(1, read(v, out.machine));
                         if (k == "pane")
                             return req.take(2, read(v, out.pane));
                         if (k == "kind")
                             return req.take(3, read(v, out.kind));
                         if (k == "name")
                             return req.take(4, read(v, out.name));
                         if (k == "title")
                             return req.take(5, read(v, out.title));
                         if (k == "cwd")
                             return req.take(6, read(v, out.cwd));
                         if (k == "status")
                             return req.take(7, read(v, out.status));
                         if (k == "since")
                             return req.take(8, read(v, out.since));
                         if (k == "source")
                             return req.take(9, read(v, out.source));
                         if (k == "session")
                             return req.take(10, read(v, out.session));
                         if (k == "subagents")
                             return req.take(11, read(v, out.subagents));
                         if (k == "activity")
                             return req.take(12, read(v, out.activity));
                         if (k == "read_only")
                             return req.take(13, read(v, out.readOnly));
                         return req.unknown(k) && skip(v);
                     })
        && req.all(9);
}

// Every key but folders is required, including the three booleans, which must be JSON true or
// false.
bool readFields(od::object& obj, Machine& out)
{
    Keys req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "id")
                             return req.take(0, read(v, out.id));
                         if (k == "name")
                             return req.take(1, read(v, out.name));
                         if (k == "os")
                             return req.take(2, read(v, out.os));
                         if (k == "can_route")
                             return req.take(3, read(v, out.canRoute));
                         if (k == "primary")
                             return req.take(4, read(v, out.primary));
                         if (k == "tarn")
                             return req.take(5, read(v, out.tarn));
                         if (k == "version")
                             return req.take(6, read(v, out.version));
                         if (k == "folders")
                             return req.take(7, read(v, out.folders));
                         return req.unknown(k) && skip(v);
                     })
        && req.all(7);
}

// All four keys are required; machine, agents and inbox decode through the nested record and list
// readers.
bool readFields(od::object& obj, MachineState& out)
{
    Keys req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "seq")
                             return req.take(0, read(v, out.seq));
                         if (k == "machine")
                             return req.take(1, read(v, out.machine));
                         if (k == "agents")
                             return req.take(2, read(v, out.agents));
                         if (k == "inbox")
                             return req.take(3, read(v, out.inbox));
                         return req.unknown(k) && skip(v);
                     })
        && req.all(4);
}

// me through primary are required, while brain, claude_hooks and the three error or install
// strings are optional.
bool readFields(od::object& obj, MeshView& out)
{
    Keys req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "me")
                             return req.take(0, read(v, out.me));
                         if (k == "machines")
                             return req.take(1, read(v, out.machines));
                         if (k == "online")
                             return req.take(2, read(v, out.online));
                         if (k == "connected")
                             return req.take(3, read(v, out.connected));
                         if (k == "smart")
                             return req.take(4, read(v, out.smart));
                         if (k == "primary")
                             return req.take(5, read(v, out.primary));
                         if (k == "brain")
                             return req.take(6, read(v, out.brain));
                         if (k == "claude_hooks")
                             return req.take(7, read(v, out.claudeHooks));
                         if (k == "relay_error")
                             return req.take(8, read(v, out.relayError));
                         if (k == "tarn_install")
                             return req.take(9, read(v, out.tarnInstall));
                         if (k == "tarn_install_error")
                             return req.take(10, read(v, out.tarnInstallError));
                         return req.unknown(k) && skip(v);
                     })
        && req.all(6);
}

// req, ok and text are required, and agent is optional. The order of keys in the text does not
// matter, only the bit each key owns.
bool readFields(od::object& obj, Receipt& out)
{
    Keys req;
    return eachField(obj,
                     [&](std::string_view k, od::value& v) {
                         if (k == "req")
                             return req.take(0, read(v, out.req));
                         if (k == "ok")
                             return req.take(1, read(v, out.ok));
                         if (k == "text")
                             return req.take(2, read(v, out.text));
                         if (k == "agent")
                             return req.take(3, read(v, out.agent));
                         return req.unknown(k) && skip(v);
                     })
        && req.all(3);
}

// The parser and a padded copy of the input are kept per thread: the stream
// decodes a snapshot every few seconds and reallocating 1 MB each time shows.
// After an input far larger than a snapshot both are let go again, so one
// huge event does not pin its size for the rest of the run.
struct Scratch {
    od::parser parser;
    std::unique_ptr<char[]> buffer;
    // Bytes the buffer can hold, counting padding; it only grows while the same Scratch is kept.
    size_t capacity = 0;
};

// 8 MiB: after decoding an input larger than this, decodeRoot replaces the scratch with a fresh
// one.
constexpr size_t kKeptScratch = 8u << 20;

template <typename Record>
std::optional<Record> decodeIn(Scratch& scratch, std::string_view json)
{
    // simdjson requires padding after the input, so the copy carries SIMDJSON_PADDING extra bytes:
    // a 1000-byte snapshot needs 1000 plus the padding.
    const size_t need = json.size() + simdjson::SIMDJSON_PADDING;
    if (scratch.capacity < need) {
        scratch.buffer.reset(new char[need]);
        scratch.capacity = need;
    }
    // An empty view may carry a null data pointer, so the copy is skipped; the padding is still
    // zeroed.
    if (!json.empty())
        std::memcpy(scratch.buffer.get(), json.data(), json.size());
    std::memset(scratch.buffer.get() + json.size(), 0, simdjson::SIMDJSON_PADDING);
    // The rewrite happens in the copy only, so the caller's bytes stay untouched while an unpaired
    // surrogate escape decodes as U+FFFD.
    jsontext::replaceLoneSurrogates(scratch.buffer.get(), json.size());

    od::document doc;
    if (scratch.parser.iterate(scratch.buffer.get(), json.size(), scratch.capacity).get(doc))
        return std::nullopt;
    od::object obj;
    // The root must be an object; an array or a scalar fails.
    if (doc.get_object().get(obj))
        return std::nullopt;
    Record out;
    // A defect anywhere in a nested record fails the whole decode, and the partly filled result is
    // discarded.
    if (!readFields(obj, out))
        return std::nullopt;
    // Anything after the root object makes the text malformed.
    const char* rest = nullptr;
    // OUT_OF_BOUNDS here means the iterator has reached the end of the input.
    if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    return out;
}

template <typename Record>
std::optional<Record> decodeRoot(std::string_view json)
{
    // One scratch per thread, so decodes running on different threads never share a parser or a
    // buffer.
    thread_local Scratch scratch;
    // The mark is stripped before decoding, and the size test below then measures the JSON itself.
    json = jsontext::withoutByteOrderMark(json);
    std::optional<Record> out = decodeIn<Record>(scratch, json);
    // This check comes after decoding, and out holds its own copies of the strings. A 20 MB event
    // therefore frees its buffer and parser, while 1 MB inputs keep reusing theirs.
    if (json.size() > kKeptScratch)
        scratch = Scratch();
    return out;
}

} // namespace

// Both entry points share decodeRoot and differ only in which root record is read.
std::optional<MeshView> decodeMeshView(std::string_view json) { return decodeRoot<MeshView>(json); }

std::optional<Receipt> decodeReceipt(std::string_view json) { return decodeRoot<Receipt>(json); }

} // namespace halyard
