#include "base/TimeText.h"

#include <algorithm>
#include <limits>

namespace halyard {

QString ageText(qint64 sinceMs, qint64 nowMs)
{
    // Whole seconds, truncated toward zero like the millisecond division.
    // Any since is valid on the wire, so the difference saturates.
    qint64 elapsedMs = 0;
    if (__builtin_sub_overflow(nowMs, sinceMs, &elapsedMs))
        elapsedMs = sinceMs < 0 ? std::numeric_limits<qint64>::max() : 0;
    const qint64 seconds = std::max<qint64>(0, elapsedMs / 1000);
    if (seconds < 60)
        return QString::number(seconds) + QLatin1Char('s');
    if (seconds < 3600)
        return QString::number(seconds / 60) + QLatin1Char('m');
    if (seconds >= 86400)
        return QString::number(seconds / 86400) + QLatin1Char('d');
    return QString::number(seconds / 3600) + QLatin1Char('h');
}

} // namespace halyard
