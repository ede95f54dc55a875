// The event-stream line reader on any bytes cut into any chunks: it must give
// the events a plain reading of the whole text gives, stop at the first line
// past its limit, and never hold such a line.
//
// Input: the first 8 bytes choose the chunk lengths (1 to 32, in turn), the
// rest is the stream.

#include "connector/EventStreamReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace halyard;

namespace {

constexpr qsizetype kMaxLine = 64;

struct Reading {
    QList<EventStreamReader::Event> events;
    bool overflowed = false;
};

QByteArray trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v.toByteArray();
}

// The rules read off the whole text at once.
Reading plainReading(QByteArrayView text)
{
    Reading r;
    QByteArray event = "message";
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] != '\n' && text[i] != '\r')
            continue;
        const QByteArrayView line = text.sliced(start, i - start);
        if (line.size() > kMaxLine) {
            r.overflowed = true;
            return r;
        }
        if (line.startsWith("event:")) {
            event = trimmed(line.sliced(6));
        } else if (line.startsWith("data:")) {
            const QByteArray data = trimmed(line.sliced(5));
            if (!data.isEmpty()) {
                r.events.append({event, data});
                event = "message";
            }
        }
        if (!end && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return r;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "line reader: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const QByteArrayView text(reinterpret_cast<const char*>(data) + 8, qsizetype(size - 8));

    EventStreamReader reader(kMaxLine);
    Reading chunked;
    qsizetype at = 0;
    for (int turn = 0; at < text.size(); ++turn) {
        const qsizetype length = std::min<qsizetype>(data[turn % 8] % 32 + 1, text.size() - at);
        chunked.events += reader.feed(text.sliced(at, length));
        at += length;
    }
    chunked.overflowed = reader.overflowed();
    chunked.events += reader.finish();

    const Reading plain = plainReading(text);
    if (chunked.overflowed != plain.overflowed)
        fail("the limit was applied differently");
    if (chunked.events != plain.events)
        fail("chunked reading gave other events");
    for (const auto& e : chunked.events)
        if (e.data.size() > kMaxLine || e.name.size() > kMaxLine)
            fail("an event longer than a line");
    return 0;
}
