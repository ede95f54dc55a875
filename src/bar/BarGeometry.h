#pragma once

// Where the bar and the panels beside it go. Pure functions over Qt screen
// coordinates (origin top-left, y down). Positions are fractions of the
// visible frame's height measured from its top edge to the bar's centre.

#include <QList>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace halyard::bar {

constexpr double kBarWidth = 60;
constexpr double kAgentsWidth = 400;
constexpr double kAgentsMinHeight = 90;
constexpr double kAgentsMaxShare = 0.8;
constexpr double kBarMaxShare = 0.9;
constexpr double kPanelGap = 6;     // between the bar and a panel beside it
constexpr double kScreenMargin = 8; // side panels stay this far inside
constexpr double kDefaultPosition = 0.31;
constexpr double kMinPosition = 0.05;
constexpr double kMaxPosition = 0.95;
constexpr double kSlimWindowWidth = 120; // narrower windows of the watched app are edge strips

enum class Edge { Right, Left, Off };
// Anything but "left" and "off" reads as right.
Edge edgeFromString(const QString& s);
QString edgeName(Edge edge);
Edge flipped(Edge edge); // left <-> right; off goes left like right does

enum class Alignment { Top, Center, Bottom };

// The bar's natural height for n glyphs (at least one row).
double barHeight(int glyphCount);
// Natural height capped to 90 % of the visible frame.
double cappedBarHeight(int glyphCount, const QRectF& vf);
// The bar's frame at `position`, kept inside vf. Edge off places it like right.
QRectF barFrame(const QRectF& vf, Edge edge, double position, double height);

// The agents list beside the bar, at least 90 tall, at most 80 % of vf, 8 inside vf.
// Centred on the bar, or with its top at `keepTop` while the pointer is in it,
// so the rows under the pointer do not move.
QRectF agentsPanelFrame(const QRectF& vf, const QRectF& bar, Edge edge, double contentHeight,
                        std::optional<double> keepTop = std::nullopt);

// What side panels line up with: the bar, or with the bar off, a 400-tall
// strip at vf's right edge, centred vertically.
QRectF sidePanelReference(const QRectF& bar, Edge edge, const std::optional<QRectF>& vf);
QRectF sidePanelFrame(const QRectF& reference, const std::optional<QRectF>& vf, Edge edge, Alignment alignment,
                      double width, double height);

// One rule for every panel beside the bar: a panel keeps its own frame when
// that covers none of the frames already taken (with a gap between), else it
// moves up or down along its column as little as will clear them all inside
// vf, else it goes to the next column further from the bar.
QRectF stepAside(const QRectF& want, const QList<QRectF>& taken, const std::optional<QRectF>& vf, Edge edge);

// The bar's top edge while dragged `dy` points down from `startTop`.
double dragTop(const QRectF& vf, double startTop, double dy, double height);
// The position to store for a bar frame (clamped to 0.05 ... 0.95).
double storedPosition(const QRectF& vf, const QRectF& bar);
// The edge a drag released at `pointer` moves the bar to, when it changes.
std::optional<Edge> edgeAfterDrop(const QRectF& vf, const QPointF& pointer, Edge edge);

// Automatic position: away from the watched application's slim window when it
// sits on the bar's half of the screen, else the default.
double automaticPosition(const std::optional<QRectF>& slimWindow, const std::optional<QRectF>& screen, Edge edge);

// The strip between the bar and the agents panel, so crossing the gap keeps both open.
QRectF bridgeRect(const QRectF& bar, const QRectF& agents);
// Whether the pointer still counts as on the bar or what hangs off it.
bool pointerInside(const QPointF& p, const QRectF& bar, const std::optional<QRectF>& agents,
                   const std::optional<QRectF>& peek);

// A control frame (bar-local, y down) on screen, grown to its hover band.
QRectF controlHitRect(const QRectF& bar, const QRectF& local);
// The control under the pointer; frames of zero width are skipped.
std::optional<QString> hitControl(const QPointF& p, const QRectF& bar, const QList<QPair<QString, QRectF>>& controls);

} // namespace halyard::bar
