#pragma once

#include <QString>
#include <QtGlobal>

namespace halyard {

// How long ago, compactly: "42s", "4m", "3h", "2d". Every time the app shows
// reads this one way.
QString ageText(qint64 sinceMs, qint64 nowMs);

} // namespace halyard
