/*
 * Queues decoded entries for the taking thread under one mutex. Every put appends to m_waiting and
 * returns true only for the first put since the last take, because take clears the wake flag. A
 * MeshView put drops any view still waiting. A receipt put adds to a count and a byte total, then
 * evicts the oldest receipts until both are within bounds. take swaps the whole deque out under
 * the lock and builds the list outside it.
 */
#include "StreamHandoff.h"

#include <algorithm>
#include <utility>

namespace halyard {

namespace {

// Counts UTF-16 characters at two bytes each; a req of 10, a text of 20 and no agent give 60.
qsizetype bytesOf(const Receipt& r)
{
    return (r.req.size() + r.text.size() + (r.agent ? r.agent->size() : 0)) * qsizetype(sizeof(QChar));
}

} // namespace

bool StreamHandoff::put(LinkState state) { return add(state); }

bool StreamHandoff::put(MeshView view)
{
    std::lock_guard lock(m_mutex);
    // At most one view waits; the new one goes to the back, behind entries put after the old one.
    const auto older = std::find_if(m_waiting.begin(), m_waiting.end(),
                                    [](const Entry& e) { return std::holds_alternative<MeshView>(e); });
    if (older != m_waiting.end())
        m_waiting.erase(older);
    m_waiting.push_back(std::move(view));
    // std::exchange sets the flag and returns its old value, so only the first put after a take
    // asks for a wake.
    return !std::exchange(m_wakeSent, true);
}

bool StreamHandoff::put(Receipt receipt)
{
    std::lock_guard lock(m_mutex);
    m_receipts += 1;
    m_receiptBytes += bytesOf(receipt);
    m_waiting.push_back(std::move(receipt));
    // The loop always finds a receipt, since the counters cover only receipts in m_waiting. A
    // single receipt over 64 MiB is itself evicted, which brings the counters back to zero.
    while (m_receipts > kMaxReceipts || m_receiptBytes > kMaxReceiptBytes) {
        const auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(),
                                         [](const Entry& e) { return std::holds_alternative<Receipt>(e); });
        m_receipts -= 1;
        m_receiptBytes -= bytesOf(std::get<Receipt>(*oldest));
        m_waiting.erase(oldest);
        ++m_dropped;
    }
    return !std::exchange(m_wakeSent, true);
}

bool StreamHandoff::add(Entry entry)
{
    std::lock_guard lock(m_mutex);
    m_waiting.push_back(std::move(entry));
    return !std::exchange(m_wakeSent, true);
}

QList<StreamHandoff::Entry> StreamHandoff::take()
{
    std::deque<Entry> waiting;
    {
        std::lock_guard lock(m_mutex);
        // Swapping keeps the lock brief; the counters reset because the receipts leave with the
        // deque.
        waiting.swap(m_waiting);
        m_receipts = 0;
        m_receiptBytes = 0;
        m_wakeSent = false;
    }
    QList<Entry> out;
    out.reserve(qsizetype(waiting.size()));
    for (Entry& e : waiting)
        out.append(std::move(e));
    return out;
}

qsizetype StreamHandoff::droppedReceipts() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace halyard
