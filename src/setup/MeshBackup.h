#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace halyard {

// Moving a mesh aside before it is replaced, and bringing it back when the
// replacement fails. `home` is the connector home.
namespace meshbackup {

// "previous-mesh-" + the local time as yyyyMMdd-HHmmss.
QString folderName(const QDateTime& localTime);

// Moves mesh.json and roster.json (those present) into a new folder of mode
// 0700; returns its path, or fails with a sentence.
std::optional<QString> backUp(const QString& home, const QDateTime& localTime, QString* error);

// Moves back each file that the home lacks; removes the folder when that
// leaves it empty. Failures are ignored: the folder then keeps what it holds.
void restore(const QString& home, const QString& folder);

// Removes mesh.json and roster.json: a mesh just made that never worked.
void discardMesh(const QString& home);

// A roster.json without mesh.json is what a creation stopped half-way leaves:
// removed so the home holds either a whole mesh or none.
void dropOrphanRoster(const QString& home);

} // namespace meshbackup
} // namespace halyard
