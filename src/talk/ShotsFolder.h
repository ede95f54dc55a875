#pragma once

// Where "Point at it" keeps its pictures: `cleat/shots` in the caches folder
// (0700), one file per picture named by a fresh UUID (0600), kept an hour.

#include <QString>

namespace halyard::shots {

inline constexpr double kLifetime = 3600;

// The folder, created when missing (failures are left to the capture).
QString folder();
// A fresh file name in the folder.
QString newFile();
// Removes every file last changed more than `kLifetime` before `nowMs`
// (wall-clock milliseconds). Files whose date can't be read stay; errors are
// ignored.
void prune(qint64 nowMs);
// Readable by the user only; false when that failed.
bool protect(const QString& file);

} // namespace halyard::shots
