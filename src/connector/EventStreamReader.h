#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace halyard {

// Splits the connector's event stream into (event, data) pairs. Every data
// line is one event: multi-line data fields are not part of the protocol, and
// blank lines carry no meaning.
class EventStreamReader {
public:
    struct Event {
        QByteArray name;
        QByteArray data;
        bool operator==(const Event&) const = default;
    };

    // Feeds the next chunk of the body; returns the events it completed.
    QList<Event> feed(QByteArrayView chunk);
    // The body ended: a last line without a line end still counts.
    QList<Event> finish();

private:
    void takeLine(QByteArrayView line, QList<Event>& out);

    QByteArray m_partial;      // bytes of a line not yet ended
    bool m_afterCR = false;    // the previous chunk ended with CR: a leading LF belongs to it
    QByteArray m_event = "message";
    QByteArray m_data;
};

} // namespace halyard
