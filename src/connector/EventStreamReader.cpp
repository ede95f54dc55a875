/*
 * Turns chunks of an event-stream body into (name, data) events. feed splits each chunk at LF, CR
 * or CRLF, holds a line cut across chunks until its end arrives, and hands each complete line to
 * takeLine. takeLine keeps the pending event name and emits an event as soon as a data line with a
 * non-empty value arrives. finish flushes a last unterminated line. The held bytes are capped by
 * the line limit: past it the reader frees its buffers, and every later feed returns nothing.
 */
#include "EventStreamReader.h"

namespace halyard {

namespace {

// Only spaces and tabs are stripped, from both ends; other whitespace stays in the value.
QByteArrayView trimSpacesAndTabs(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

} // namespace

QList<EventStreamReader::Event> EventStreamReader::feed(QByteArrayView chunk)
{
    QList<Event> out;
    if (m_overflowed)
        return out;
    qsizetype i = 0;
    // A CR that ended the previous chunk pairs with a leading LF here: "data: a\r" then "\nb"
    // counts as one line end, so scanning starts at 1. An empty chunk keeps the flag for the next
    // one.
    if (m_afterCR && !chunk.isEmpty()) {
        if (chunk.front() == '\n')
            i = 1;
        m_afterCR = false;
    }
    qsizetype start = i;
    for (; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c != '\n' && c != '\r')
            continue;
        const QByteArrayView piece = chunk.sliced(start, i - start);
        // The limit covers the held part plus the new piece; on failure the events already
        // completed earlier in this chunk are still returned.
        if (!fits(piece.size()))
            return out;
        if (m_partial.isEmpty()) {
            takeLine(piece, out);
        } else {
            m_partial.append(piece);
            takeLine(m_partial, out);
            m_partial.clear();
        }
        // CRLF inside one chunk is consumed as a single line end by stepping over the LF.
        if (c == '\r') {
            if (i + 1 < chunk.size()) {
                if (chunk[i + 1] == '\n')
                    ++i;
            } else {
                m_afterCR = true;
            }
        }
        start = i + 1;
    }
    // The unterminated tail is held for the next chunk; if it would pass the limit, fits has
    // already dropped everything and set the overflow flag.
    if (start < chunk.size() && fits(chunk.size() - start))
        m_partial.append(chunk.sliced(start));
    return out;
}

bool EventStreamReader::fits(qsizetype more)
{
    if (m_partial.size() + more <= m_maxLine)
        return true;
    m_overflowed = true;
    m_partial = QByteArray(); // gives the memory back, not just the length
    m_data = QByteArray();
    return false;
}

QList<EventStreamReader::Event> EventStreamReader::finish()
{
    QList<Event> out;
    if (!m_overflowed && !m_partial.isEmpty()) {
        takeLine(m_partial, out);
        m_partial.clear();
    }
    m_afterCR = false;
    return out;
}

void EventStreamReader::takeLine(QByteArrayView line, QList<Event>& out)
{
    if (line.isEmpty())
        return;
    // Lines with any other prefix are ignored. A name stays pending until the next data line uses
    // it, then resets to message.
    if (line.startsWith("event:"))
        m_event = trimSpacesAndTabs(line.sliced(6)).toByteArray();
    else if (line.startsWith("data:"))
        m_data.append(trimSpacesAndTabs(line.sliced(5)));
    // m_data is empty on entry, so each data line with a non-empty value makes exactly one event,
    // while "data:" alone makes none.
    if (!m_data.isEmpty()) {
        out.append(Event{m_event, m_data});
        m_event = "message";
        m_data.clear();
    }
}

} // namespace halyard
