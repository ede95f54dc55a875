#pragma once

// The looks of the bar's controls as data: sizes in points, colours as
// palette roles read at paint time, so a theme change only repaints.

#include "style/Palette.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

namespace halyard::barstyle {

using Role = QColor (*)(const Palette&);

// A font: size in points and weight.
struct Type {
    qreal size;
    QFont::Weight weight;
};

// A round button: its drawn size and the clickable margin around it.
struct RoundButton {
    QSizeF size;
    QMarginsF margin;
    qreal symbol;     // side of the symbol in the middle
    qreal hoverScale; // the whole button grows to this while hovered
};

// The count on the Inbox ring, hanging over its top-right edge.
struct Badge {
    qreal minWidth;
    qreal height;
    qreal padding;  // added to the count's width
    qreal overhang; // past the ring's right and top edges
    qreal fontSize;
    Role fill;
    Role text;
};

// The small dot on the ring when there is no count.
struct StatusPip {
    qreal size;
    qreal overhang;
};

struct Ring {
    RoundButton button;
    Badge badge;
    StatusPip pip;
    Role base;
    Role fill;
    Role stroke;
    Role strokeHover;
};

struct Pill {
    RoundButton button;
    qreal hoverDisc; // diameter of the disc behind a hovered pill
    qreal logo;      // side of the logo on the Talk pill
    qreal discSeconds;
};

// A capsule of stacked pills.
struct PillStack {
    qreal width;
    qreal pad;     // above the first and below the last pill
    qreal spacing; // between pills
    qreal pill;    // a pill's height
    Role base;

    qreal heightFor(int pills) const { return 2 * pad + pill * pills + spacing * (pills - 1); }
};

struct UpdateWheel {
    RoundButton button;
    qreal fillAlpha;
    qreal fillAlphaHover;
    qreal strokeAlpha;
    qreal wheel; // diameter of the busy wheel
    qreal wheelPen;
    qreal turnSeconds;
    Role tint;
    Role wheelColour;
};

inline constexpr Ring kRing{
    {QSizeF(38, 38), QMarginsF(6, 8, 8, 6), 14, 1.08},
    {16, 16, 8, 5, 10, [](const Palette& p) { return p.blocked; }, [](const Palette&) { return QColor(Qt::black); }},
    {7, 1},
    [](const Palette& p) { return p.bg; },
    [](const Palette& p) { return p.ringFill(); },
    [](const Palette& p) { return p.accentStroke(); },
    [](const Palette& p) { return p.accentStrokeHover(); },
};

// "…" looks like the Inbox ring without a count.
inline constexpr RoundButton kMore{QSizeF(38, 38), QMarginsF(3, 3, 3, 3), 14, 1.08};

inline constexpr Pill kPill{{QSizeF(38, 20), QMarginsF(0, 5.5, 0, 5.5), 15.5, 1.08}, 30, 19, 0.16};

inline constexpr PillStack kPillStack{38, 6.5, 11, 20, [](const Palette& p) { return p.bg; }};

inline constexpr UpdateWheel kUpdate{
    {QSizeF(38, 38), QMarginsF(3, 3, 3, 3), 12, 1.1},
    0.16,
    0.28,
    0.55,
    11,
    1.6,
    1.0,
    [](const Palette& p) { return p.working; },
    [](const Palette& p) { return p.text2; },
};

} // namespace halyard::barstyle
