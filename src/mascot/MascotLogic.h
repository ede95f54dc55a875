#pragma once

// What the mascot's card says and where it sits: pure functions.

#include "connector/Records.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace halyard {

struct MascotCard {
    QString kind = QStringLiteral("claude");
    bool tarn = true;
    QString name;
    int more = 0;
    bool fromLeft = false;
    QStringList keys;
    bool operator==(const MascotCard&) const = default;
};

struct MascotOffer {
    MascotCard card;
    Item item; // the finished item the card stands for
};

namespace mascot {
inline constexpr double kWidth = 330;
inline constexpr double kHeight = 72;
inline constexpr double kHideAfter = 5.5;
inline constexpr double kReleaseAfter = 12;
inline constexpr double kOutSeconds = 0.28;
inline constexpr double kOrderOutAfter = 0.32;
inline constexpr double kHopDelay = 0.3;
inline constexpr double kHopHold = 0.35;
} // namespace mascot

// The card for a batch of new items: the last finished (non-question) item,
// named after its agent; none when only questions arrived.
std::optional<MascotOffer> mascotOffer(const QList<Item>& items,
                                       const std::function<std::optional<Agent>(const QString&)>& agent,
                                       bool doubleOption, bool fromLeft);
// The caps before "to reply": Alt Alt for the double tap, else Alt Enter.
QStringList mascotKeys(bool doubleOption);
// "Ada is done", "Ada and 2 more are done".
QString mascotLine(const QString& name, int more);
// Without a bar: near the right edge of the visible frame, 200 above its bottom.
QRectF mascotFallbackFrame(const std::optional<QRectF>& visibleFrame);

} // namespace halyard
