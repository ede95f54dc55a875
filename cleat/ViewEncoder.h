#pragma once

#include "connector/Records.h"

#include <QByteArray>
#include <QHash>

namespace cleat {

// Writes snapshots byte for byte as halyard::encode does, but keeps the JSON
// of every machine, agent and item it wrote and writes again only what
// changed since the last call. A change to one agent of a large mesh then
// costs one agent's encoding and a copy of the rest. Not thread-safe.
class ViewEncoder {
public:
    QByteArray encode(const halyard::MeshView& view);

    // Records encoded afresh by the last call (for tests and benchmarks).
    int lastEncoded() const { return encoded_; }

private:
    template <typename T> struct Piece {
        T record;
        QByteArray json;
    };
    struct MachinePiece {
        halyard::MachineState state;
        QByteArray json;
        QHash<QString, Piece<halyard::Agent>> agents;
        QHash<QString, Piece<halyard::Item>> items;
    };

    const QByteArray& machineJson(const halyard::MachineState& m);
    template <typename T>
    void appendList(QByteArray& out, const QList<T>& list, QHash<QString, Piece<T>>& cache);

    QHash<QString, MachinePiece> machines_;
    int encoded_ = 0;
};

} // namespace cleat
