#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace halyard {

// Splits the connector's event stream into (event, data) pairs. Every data
// line is one event: multi-line data fields are not part of the protocol, and
// blank lines carry no meaning. A line longer than the limit is never held
// whole: the reader drops it and stops, and the stream is to be reopened.
class EventStreamReader {
public:
    // Twice the largest snapshot we expect.
    static constexpr qsizetype kMaxLine = qsizetype(32) << 20;

    explicit EventStreamReader(qsizetype maxLine = kMaxLine) : m_maxLine(maxLine) {}

    struct Event {
        QByteArray name;
        QByteArray data;
        bool operator==(const Event&) const = default;
    };

    // Feeds the next chunk of the body; returns the events it completed.
    QList<Event> feed(QByteArrayView chunk);
    // The body ended: a last line without a line end still counts.
    QList<Event> finish();
    // A line grew past the limit; nothing more is read.
    bool overflowed() const { return m_overflowed; }

private:
    void takeLine(QByteArrayView line, QList<Event>& out);
    bool fits(qsizetype more);

    qsizetype m_maxLine;
    bool m_overflowed = false;

    QByteArray m_partial;      // bytes of a line not yet ended
    bool m_afterCR = false;    // the previous chunk ended with CR: a leading LF belongs to it
    QByteArray m_event = "message";
    QByteArray m_data;
};

} // namespace halyard
