#pragma once

#include "LinkState.h"
#include "Records.h"

#include <QList>

#include <deque>
#include <mutex>
#include <variant>

namespace halyard {

// Carries what the stream thread decoded over to the main thread. Snapshots
// are whole, so only the newest one not yet taken is kept; receipts are kept
// up to a bound (the oldest go first); link changes keep their place in the
// order. However fast the connector writes, what waits here stays small and
// a link change never waits behind a backlog.
class StreamHandoff {
public:
    using Entry = std::variant<LinkState, Receipt, MeshView>;

    static constexpr qsizetype kMaxReceipts = 256;
    static constexpr qsizetype kMaxReceiptBytes = qsizetype(64) << 20;

    // Each returns true when the taker has to be woken: nothing was waiting
    // since its last take.
    bool put(LinkState state);
    bool put(Receipt receipt);
    bool put(MeshView view);

    // Everything waiting, in order.
    QList<Entry> take();

    // Receipts dropped to keep the bound, over the handoff's life.
    qsizetype droppedReceipts() const;

private:
    bool add(Entry entry);

    mutable std::mutex m_mutex;
    std::deque<Entry> m_waiting;
    qsizetype m_receipts = 0;
    qsizetype m_receiptBytes = 0;
    qsizetype m_dropped = 0;
    bool m_wakeSent = false;
};

} // namespace halyard
