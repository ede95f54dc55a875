/*
 * Works out where the bar and the panels beside it sit in screen coordinates, and which of them
 * the pointer is over. It reads and names edges, sizes and places the bar, places the agents list
 * and other side panels, and moves panels apart so they do not overlap. It also turns drags and
 * drops into a stored position and an edge, and hit-tests the pointer against the bar, its panels
 * and its controls. The functions share no state: each takes frames and returns a new value.
 */
#include "bar/BarGeometry.h"

#include <algorithm>
#include <cmath>

namespace halyard::bar {

// The match is exact and case-sensitive, so "Left" or an empty string reads as right.
Edge edgeFromString(const QString& s)
{
    if (s == QLatin1String("left"))
        return Edge::Left;
    if (s == QLatin1String("off"))
        return Edge::Off;
    return Edge::Right;
}

QString edgeName(Edge edge)
{
    switch (edge) {
    case Edge::Left:
        return QStringLiteral("left");
    case Edge::Off:
        return QStringLiteral("off");
    case Edge::Right:
        break;
    }
    return QStringLiteral("right");
}

Edge flipped(Edge edge)
{
    return edge == Edge::Left ? Edge::Right : Edge::Left;
}

// Constant sections add up to 389.5. Zero or one glyph gives 405.5; three glyphs give 48 + 389.5 =
// 437.5.
double barHeight(int glyphCount)
{
    // Glyph rows plus column padding, Inbox ring, Talk group, more button
    // and the room the "more" group hangs into.
    return 16.0 * std::max(glyphCount, 1) + 16 + 50.5 + 12.5 + 96 + 12.5 + 38 + 24 + 140;
}

double cappedBarHeight(int glyphCount, const QRectF& vf)
{
    return std::min(barHeight(glyphCount), kBarMaxShare * vf.height());
}

// Example: vf top 0, height 1000, position 0.31, height 437.5 gives top 310 − 218.75 = 91.25. Edge
// Off takes the right-hand branch for x.
QRectF barFrame(const QRectF& vf, Edge edge, double position, double height)
{
    const double x = edge == Edge::Left ? vf.left() : vf.right() - kBarWidth;
    double top = vf.top() + position * vf.height() - height / 2;
    // Bottom limit first, so a bar taller than the frame keeps its top in view.
    top = std::min(top, vf.bottom() - height);
    top = std::max(top, vf.top());
    return {x, top, kBarWidth, height};
}

QRectF agentsPanelFrame(const QRectF& vf, const QRectF& bar, Edge edge, double contentHeight,
                        std::optional<double> keepTop)
{
    // The 80 % cap is applied last, so on a frame shorter than 112.5 the panel is shorter than 90.
    const double h = std::min(kAgentsMaxShare * vf.height(), std::max(contentHeight, kAgentsMinHeight));
    const double x = edge == Edge::Left ? bar.right() + kPanelGap : bar.left() - kAgentsWidth - kPanelGap;
    double top = keepTop ? *keepTop : bar.center().y() - h / 2;
    // The bottom clamp runs second, so it wins when the panel cannot fit between both margins.
    top = std::max(top, vf.top() + kScreenMargin);
    top = std::min(top, vf.bottom() - h - kScreenMargin);
    return {x, top, kAgentsWidth, h};
}

QRectF sidePanelReference(const QRectF& bar, Edge edge, const std::optional<QRectF>& vf)
{
    if (edge != Edge::Off)
        return bar;
    // With the bar off and no visible frame there is nothing to line up with, so the result is an
    // empty rect.
    if (!vf)
        return {};
    return {vf->right(), vf->center().y() - 200, 0, 400};
}

QRectF sidePanelFrame(const QRectF& r, const std::optional<QRectF>& vf, Edge edge, Alignment alignment, double w,
                      double h)
{
    const double x = edge == Edge::Left ? r.right() + kPanelGap : r.left() - w - kPanelGap;
    double top = 0;
    switch (alignment) {
    case Alignment::Top:
        top = r.top();
        break;
    case Alignment::Bottom:
        top = r.bottom() - h;
        break;
    case Alignment::Center:
        top = r.center().y() - h / 2;
        break;
    }
    const QRectF frame = vf.value_or(QRectF());
    top = std::max(top, frame.top() + kScreenMargin);
    top = std::min(top, frame.bottom() - h - kScreenMargin);
    return {x, top, w, h};
}

QRectF stepAside(const QRectF& want, const QList<QRectF>& taken, const std::optional<QRectF>& vf, Edge edge)
{
    // Frames exactly a gap apart do not touch.
    const double gap = kPanelGap - 0.5;
    const auto touches = [&](const QRectF& a, const QRectF& b) {
        return a.left() < b.right() + gap && b.left() < a.right() + gap && a.top() < b.bottom() + gap
            && b.top() < a.bottom() + gap;
    };
    const auto clear = [&](const QRectF& r) {
        return std::none_of(taken.cbegin(), taken.cend(), [&](const QRectF& t) { return touches(r, t); });
    };
    const double h = want.height();
    // Without vf the limits are ±1e9, so any candidate top is allowed.
    const double lowest = vf ? vf->top() + kScreenMargin : -1e9;
    const double highest = vf ? vf->bottom() - h - kScreenMargin : 1e9;
    QRectF column = want;
    for (int tries = 0; tries < 4; ++tries) {
        // The candidate tops are the panel's own top, plus the tops just below and just above each
        // taken frame. The clear candidate nearest the wanted top wins.
        QList<double> tops{column.top()};
        for (const QRectF& t : taken) {
            tops << t.bottom() + kPanelGap << t.top() - kPanelGap - h;
        }
        std::optional<QRectF> best;
        for (const double top : tops) {
            if (top < lowest - 0.01 || top > highest + 0.01)
                continue;
            const QRectF r(column.left(), top, column.width(), h);
            if (clear(r) && (!best || std::abs(top - want.top()) < std::abs(best->top() - want.top())))
                best = r;
        }
        if (best)
            return *best;
        // The column is full: the next one out, past what stands in this one.
        double x = column.left();
        // Only taken frames that overlap this column horizontally push it out. Left edge: past the
        // rightmost of them. Right edge: before the leftmost of them.
        for (const QRectF& t : taken)
            if (t.left() < column.right() + gap && column.left() < t.right() + gap)
                x = edge == Edge::Left ? std::max(x, t.right() + kPanelGap) : std::min(x, t.left() - column.width() - kPanelGap);
        column.moveLeft(x);
    }
    // After four columns with no room, the wanted frame is returned even if it overlaps.
    return want;
}

double dragTop(const QRectF& vf, double startTop, double dy, double height)
{
    double top = std::min(startTop + dy, vf.bottom() - height);
    return std::max(top, vf.top());
}

double storedPosition(const QRectF& vf, const QRectF& bar)
{
    // A zero-height frame would divide by zero, so the default is stored instead. Example: bar
    // centre 500 in a frame from 0 to 1000 stores 0.5.
    if (vf.height() <= 0)
        return kDefaultPosition;
    const double p = (bar.center().y() - vf.top()) / vf.height();
    return std::clamp(p, kMinPosition, kMaxPosition);
}

std::optional<Edge> edgeAfterDrop(const QRectF& vf, const QPointF& pointer, Edge edge)
{
    // A pointer exactly on the midline counts as the right half. A bar that is off and dropped on
    // the right half returns nullopt.
    const bool leftHalf = pointer.x() < vf.center().x();
    if (leftHalf && edge != Edge::Left)
        return Edge::Left;
    if (!leftHalf && edge == Edge::Left)
        return Edge::Right;
    return std::nullopt;
}

double automaticPosition(const std::optional<QRectF>& window, const std::optional<QRectF>& screen, Edge edge)
{
    if (!window || !screen || screen->height() <= 0)
        return kDefaultPosition;
    const double mid = screen->center().x();
    // A window collides when it crosses the midline into the bar's half. If its centre is in the
    // upper half, the bar goes low (0.74), else high (0.26).
    const bool collides = edge == Edge::Left ? window->left() < mid : window->right() > mid;
    if (!collides)
        return kDefaultPosition;
    const double centre = (window->center().y() - screen->top()) / screen->height();
    return centre < 0.5 ? 0.74 : 0.26;
}

QRectF bridgeRect(const QRectF& bar, const QRectF& agents)
{
    // The gap between the facing edges, one point wider so neither edge leaks.
    const bool agentsLeft = agents.center().x() < bar.center().x();
    const double from = agentsLeft ? agents.right() : bar.right();
    const double to = agentsLeft ? bar.left() : agents.left();
    // Example: agents right edge at 934, bar left edge at 940 gives x 934 and width 7, spanning
    // the agents panel's height.
    return {std::min(from, to), agents.top(), std::abs(to - from) + 1, agents.height()};
}

bool pointerInside(const QPointF& p, const QRectF& bar, const std::optional<QRectF>& agents,
                   const std::optional<QRectF>& peek)
{
    // The bar gets a 6-point tolerance, and the panels get 10.
    if (bar.adjusted(-6, -6, 6, 6).contains(p))
        return true;
    if (agents && (agents->adjusted(-10, -10, 10, 10).contains(p) || bridgeRect(bar, *agents).contains(p)))
        return true;
    // The peek opens beside the agents list; moving onto it keeps everything open.
    return peek && peek->adjusted(-10, -10, 10, 10).contains(p);
}

QRectF controlHitRect(const QRectF& bar, const QRectF& local)
{
    // Example: a 38 × 20 frame at local (11, 100) on a bar at (940, 200) becomes (948, 294.5, 44,
    // 31).
    return local.translated(bar.topLeft()).adjusted(-3, -5.5, 3, 5.5);
}

std::optional<QString> hitControl(const QPointF& p, const QRectF& bar, const QList<QPair<QString, QRectF>>& controls)
{
    // When hover bands overlap, the first control in list order wins.
    for (const auto& [id, frame] : controls) {
        if (frame.width() == 0)
            continue;
        if (controlHitRect(bar, frame).contains(p))
            return id;
    }
    return std::nullopt;
}

} // namespace halyard::bar
