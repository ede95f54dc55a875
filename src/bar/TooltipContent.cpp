/*
 * Maps bar control ids to what their tooltips say, and places the tip card on screen. controlTip
 * first checks whether the shortcut a control would show is held by another program, and if so
 * returns a warning tip instead. Otherwise it picks the tip by id, using the inbox count, the
 * update version and the two shortcut preferences from TipInputs. tipOrigin sets the card beside
 * its control and clamps it into the visible frame, and tipPanelFrame grows that card into the
 * panel around it. No state is kept between calls.
 */
#include "bar/TooltipContent.h"

#include "bar/AgentGroups.h"

#include <algorithm>
#include <cmath>

namespace halyard {

// The order here is the bar order, and controlTip has a branch for each of these ids.
QStringList controlIds()
{
    return {QStringLiteral("inbox"), QStringLiteral("update"), QStringLiteral("talk"),  QStringLiteral("say"),
            QStringLiteral("shot"),  QStringLiteral("more"),   QStringLiteral("settings"), QStringLiteral("notes"),
            QStringLiteral("remote"), QStringLiteral("usage")};
}

// The taken-key checks must come before the ordinary inbox and talk branches, or those would
// return first. Talk's key only counts as taken while optionSpace is on, because the tip shows no
// key when it is off.
std::optional<TipContent> controlTip(const QString& id, const TipInputs& in)
{
    // A key another program holds would do nothing here: say so instead of showing it.
    const auto taken = [&in](const QString& key) { return in.takenKeys.contains(key); };
    // A warning tip carries the key in its detail text and has no key caps.
    const auto takenTip = [](const QString& title, const QString& key) {
        return TipContent{title, key + QStringLiteral(" is taken by another program"), {}};
    };
    if (id == QLatin1String("inbox") && taken(QStringLiteral("Ctrl+Alt+I")))
        return takenTip(QStringLiteral("Inbox"), QStringLiteral("Ctrl+Alt+I"));
    if (id == QLatin1String("talk") && in.optionSpace && taken(QStringLiteral("Alt+Space")))
        return takenTip(QStringLiteral("Talk to Halyard"), QStringLiteral("Alt+Space"));
    // The detail line comes from inboxTipDetail, given the current count.
    if (id == QLatin1String("inbox"))
        return TipContent{QStringLiteral("Inbox"), inboxTipDetail(in.inboxCount),
                          {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("I")}};
    if (id == QLatin1String("update"))
        return TipContent{QStringLiteral("Update to Halyard ") + in.updateVersion.value_or(QString()),
                          QStringLiteral("Installs and relaunches"),
                          {}};
    if (id == QLatin1String("talk"))
        return TipContent{QStringLiteral("Talk to Halyard"), std::nullopt,
                          in.optionSpace ? QStringList{QStringLiteral("Alt"), QStringLiteral("Space")} : QStringList{}};
    if (id == QLatin1String("say")) {
        // With doubleOption off, the tip has neither a detail line nor caps.
        if (in.doubleOption)
            return TipContent{QStringLiteral("Say what you need"), QStringLiteral("Double-tap Alt"),
                              {QStringLiteral("Alt Alt")}};
        return TipContent{QStringLiteral("Say what you need"), std::nullopt, {}};
    }
    if (id == QLatin1String("shot"))
        return TipContent{QStringLiteral("Point at it"), QStringLiteral("Drag over part of your screen"), {}};
    if (id == QLatin1String("more"))
        return TipContent{QStringLiteral("More"), QStringLiteral("Quit, move the bar…"), {}};
    if (id == QLatin1String("settings"))
        return TipContent{QStringLiteral("Settings"), std::nullopt, {}};
    if (id == QLatin1String("notes"))
        return TipContent{QStringLiteral("Notes"), QStringLiteral("What Halyard remembers about your work"), {}};
    if (id == QLatin1String("remote"))
        return TipContent{QStringLiteral("Take Halyard with you"), QStringLiteral("Your phone and other machines"), {}};
    if (id == QLatin1String("usage"))
        return TipContent{QStringLiteral("Usage"), QStringLiteral("Codex limits"), {}};
    // Any other id, the empty one included, has no tip.
    return std::nullopt;
}

// The x position is clamped on the right first and then on the left, so the left inset wins when
// the card is wider than the frame. For example, anchor 100..140, width 200, fromLeft: x = 148;
// with vf 0..300 it becomes min(148, 94) = 94, then max(94, 6) = 94.
QPointF tipOrigin(const QRectF& anchor, const QSizeF& size, bool fromLeft, const QRectF& vf)
{
    const double w = size.width(), h = size.height();
    double x = fromLeft ? anchor.right() + tooltip::kGap : anchor.left() - tooltip::kGap - w;
    x = std::min(x, vf.right() - w - tooltip::kInset);
    x = std::max(x, vf.left() + tooltip::kInset);
    // Centred on the control; the top edge wins when the card cannot fit.
    double y = anchor.center().y() - h / 2;
    y = std::min(y, vf.bottom() - h - tooltip::kInset);
    // For example, an anchor centred at y 20 with h 40 gives y 0, which is raised to the top
    // inset, 6.
    y = std::max(y, vf.top() + tooltip::kInset);
    return {x, y};
}

QRectF tipPanelFrame(const QPointF& origin, const QSizeF& size)
{
    const double m = tooltip::kMargin;
    // The card's size is rounded up so the panel covers it fully, and the margin is added on every
    // side. For example, size 120.3×30 at (50,60) gives the frame (22,32) with size 177×86.
    return {origin.x() - m, origin.y() - m, std::ceil(size.width()) + 2 * m, std::ceil(size.height()) + 2 * m};
}

} // namespace halyard
