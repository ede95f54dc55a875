#pragma once

// What a bar tooltip says and where its card goes. Pure; no widgets.

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace halyard {

struct TipContent {
    QString text;
    std::optional<QString> detail;
    QStringList keys; // one key cap each

    bool operator==(const TipContent&) const = default;
};

// A tip found under the pointer inside a panel beside the bar (a row's
// buttons, a machine's dot): an id of its own and the control's frame on screen.
struct PointerTip {
    QString id;
    TipContent tip;
    QRectF frame;

    bool operator==(const PointerTip&) const = default;
};

// The inputs the bar controls' tips depend on.
struct TipInputs {
    int inboxCount = 0;
    std::optional<QString> updateVersion; // the available release, if any
    bool optionSpace = true;              // user default "optionSpace"
    bool doubleOption = true;             // user default "doubleOption"
    QStringList takenKeys;                // global keys another program holds ("Alt+Space", "Ctrl+Alt+I")
};

// The tip of a bar control by its id ("inbox", "update", "talk", "say", "shot",
// "more", "settings", "notes", "remote", "usage"); an unknown id gives none.
std::optional<TipContent> controlTip(const QString& id, const TipInputs& in);

// Every control id in bar order, for views and tests.
QStringList controlIds();

namespace tooltip {
constexpr double kFirstDelay = 0.4; // seconds before the first tip shows
constexpr double kWarm = 0.5;       // after a hide, the next tip shows at once
constexpr double kLeaveDelay = 0.08;
constexpr double kGlide = 0.14;
constexpr double kFade = 0.12;
constexpr double kOrderOut = 0.16;
constexpr double kGap = 8;     // between control and card
constexpr double kInset = 6;   // card stays this far inside the visible frame
constexpr double kMargin = 28; // panel margin around the card (shadow, entrance)
} // namespace tooltip

// Top-left of a card of `size` beside `anchor` (screen coordinates, y down):
// to the right of it when the bar is on the left (`fromLeft`), else to its
// left, vertically centred; kept inside `visibleFrame`.
QPointF tipOrigin(const QRectF& anchor, const QSizeF& size, bool fromLeft, const QRectF& visibleFrame);

// The tooltip panel's frame for a card placed at `origin`.
QRectF tipPanelFrame(const QPointF& origin, const QSizeF& size);

} // namespace halyard
