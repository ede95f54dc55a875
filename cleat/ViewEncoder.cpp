#include "ViewEncoder.h"

#include <QSet>

namespace cleat {

namespace {

// The record's own encoding with one list left empty, split around that
// list, so cached pieces can be put in between. Keys and their order stay
// whatever halyard::encode writes.
struct Frame {
    QByteArray before;
    QByteArray after;
};

std::optional<Frame> splitAt(const QByteArray& skeleton, const QByteArray& emptyList)
{
    const qsizetype at = skeleton.indexOf(emptyList);
    if (at < 0)
        return std::nullopt;
    const qsizetype open = at + emptyList.size() - 1; // just after '['
    return Frame{skeleton.left(open), skeleton.mid(open)};
}

} // namespace

template <typename T>
void ViewEncoder::appendList(QByteArray& out, const QList<T>& list, QHash<QString, Piece<T>>& cache)
{
    QHash<QString, Piece<T>> kept;
    kept.reserve(list.size());
    bool first = true;
    for (const T& record : list) {
        if (!first)
            out += ',';
        first = false;
        auto hit = cache.find(record.id);
        if (hit == cache.end() || !(hit->record == record)) {
            ++encoded_;
            Piece<T> fresh{record, halyard::encode(record)};
            out += fresh.json;
            kept.insert(record.id, std::move(fresh));
        } else {
            out += hit->json;
            kept.insert(record.id, *hit);
        }
    }
    // Only what the list still holds, so ids that are gone don't pile up.
    cache = std::move(kept);
}

const QByteArray& ViewEncoder::machineJson(const halyard::MachineState& m)
{
    MachinePiece& piece = machines_[m.machine.id];
    // A source bumps seq on every change; comparing as well costs little
    // (lists still shared with the cached copy compare at once) and keeps a
    // source that forgets to bump from sending stale JSON.
    if (!piece.json.isEmpty() && piece.state.seq == m.seq && piece.state == m)
        return piece.json;

    halyard::MachineState bare;
    bare.seq = m.seq;
    bare.machine = m.machine;
    const QByteArray skeleton = halyard::encode(bare);
    const auto agents = splitAt(skeleton, QByteArrayLiteral("\"agents\":[]"));
    const auto inbox = agents ? splitAt(agents->after, QByteArrayLiteral("\"inbox\":[]")) : std::nullopt;
    QByteArray out;
    if (!agents || !inbox) {
        ++encoded_;
        out = halyard::encode(m);
    } else {
        out.reserve(piece.json.size() + 1024);
        out += agents->before;
        appendList(out, m.agents, piece.agents);
        out += inbox->before;
        appendList(out, m.inbox, piece.items);
        out += inbox->after;
    }
    piece.state = m;
    piece.json = std::move(out);
    return piece.json;
}

QByteArray ViewEncoder::encode(const halyard::MeshView& view)
{
    encoded_ = 0;
    halyard::MeshView bare = view;
    bare.machines.clear();
    const auto frame = splitAt(halyard::encode(bare), QByteArrayLiteral("\"machines\":[]"));
    if (!frame) {
        machines_.clear();
        return halyard::encode(view);
    }

    QSet<QString> seen;
    qsizetype size = frame->before.size() + frame->after.size();
    QList<QByteArray> parts; // shared copies: the cache may rehash meanwhile
    parts.reserve(view.machines.size());
    for (const halyard::MachineState& m : view.machines) {
        // Two machines with one id would share a cache entry; write them as they are.
        if (seen.contains(m.machine.id)) {
            machines_.clear();
            return halyard::encode(view);
        }
        seen.insert(m.machine.id);
        parts << machineJson(m);
        size += parts.last().size() + 1;
    }
    machines_.removeIf([&](const auto& entry) { return !seen.contains(entry.key()); });

    QByteArray out;
    out.reserve(size);
    out += frame->before;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += ',';
        out += parts[i];
    }
    out += frame->after;
    return out;
}

} // namespace cleat
