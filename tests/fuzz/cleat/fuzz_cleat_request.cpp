// The connector's request reading on any bytes: no crash, no undefined
// behaviour, no body past the limit, the same requests whether the bytes
// come at once or in pieces, and no NUL or lone surrogate in a body's strings.

#include "HttpWire.h"
#include "RequestBody.h"

#include <QJsonArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using cleat::RequestParser;

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// Small limits, so the fuzzer reaches them.
cleat::HttpLimits limits() { return {.maxHead = 512, .maxHeaders = 8, .maxBody = 4096}; }

struct Outcome {
    std::vector<std::string> requests; // method, path and body of each
    int failure = 0;
    bool operator==(const Outcome&) const = default;
};

void cleanThroughout(const QJsonValue& v)
{
    if (v.isString()) {
        QString s = v.toString();
        const QString before = s;
        check(!cleat::cleanText(s), "a NUL got through");
        check(s == before, "a lone surrogate got through");
    } else if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            cleanThroughout(e);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            cleanThroughout(it.key());
            cleanThroughout(it.value());
        }
    }
}

Outcome readAll(std::string_view bytes, size_t step)
{
    Outcome out;
    RequestParser p(limits());
    size_t at = 0;
    while (true) {
        while (p.state() != RequestParser::State::Done && p.state() != RequestParser::State::Failed && at < bytes.size()) {
            const size_t n = std::min(step, bytes.size() - at);
            p.feed(bytes.substr(at, n));
            at += n;
        }
        if (p.state() == RequestParser::State::Failed) {
            out.failure = p.errorStatus();
            check(out.failure >= 400 && out.failure < 600, "a failure without an error status");
            return out;
        }
        if (p.state() != RequestParser::State::Done)
            return out;
        const cleat::HttpRequest& r = p.request();
        check(r.body.size() <= limits().maxBody, "a body past the limit");
        out.requests.push_back(r.method + ' ' + r.path + '\n' + r.body);
        p.next();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the rest is cut into pieces.
    const size_t step = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = readAll(bytes, bytes.size() + 1);
    check(readAll(bytes, step) == whole, "pieces read differently from the whole");

    // Every body (and the raw bytes, as a body) through the JSON reading.
    std::vector<std::string> bodies{std::string(bytes)};
    for (const std::string& r : whole.requests)
        bodies.push_back(r.substr(r.find('\n') + 1));
    for (const std::string& b : bodies) {
        cleat::RequestBody body(b);
        if (!body.ok())
            continue;
        cleanThroughout(body.object());
        body.str("text", false, cleat::kMaxTextChars);
        body.optStr("item");
        body.integer("lines", 0, 100000);
        body.boolean("private");
    }
    return 0;
}
