#pragma once

#include <QBrush>
#include <QColor>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <vector>

namespace halyard {

// One fixed colour theme. Values, never mutated after construction.
struct Palette {
    QString id;
    QString name;
    bool isDark = true;
    QColor bg;      // window and panel background
    QColor raised;  // cards and fields
    QColor text;
    QColor text2;   // secondary text
    QColor text3;   // hints
    QColor working;
    QColor blocked;
    QColor done;
    QColor danger;
    // The accent stroke's gradient, top to bottom; invalid: a plain stroke.
    QColor accentTop;
    QColor accentBottom;

    // Named derived colours: white on dark palettes, black on light ones, at
    // the opacity of their role. Paint code names the role, never an alpha.
    QColor hairline() const { return ink(0.09, 0.10); }    // card outlines, dividers, menu borders
    QColor fill() const { return ink(0.09, 0.07); }        // key caps, plain pills, small discs
    QColor fillEdge() const { return ink(0.08, 0.10); }    // the outline of a fill
    QColor optionFill() const { return ink(0.055, 0.045); } // an answer's option, a quiet button
    QColor hoverFill() const { return ink(0.12, 0.08); }   // behind a hovered control
    QColor rowHover() const { return ink(0.06, 0.06); }    // a hovered list row
    QColor ringFill() const { return ink(0.10, 0.07); }    // the bar's round buttons
    QColor edgeStroke() const { return ink(0.08, 0.08); }  // the collapsed column's outline
    QColor cardBorder() const { return ink(0.16, 0.10); }  // tooltip cards
    QColor glassEdge() const { return ink(0.10, 0.08); }   // translucent backings
    QColor accentStroke() const { return ink(0.13, 0.12); }      // plain accent, resting ring outline
    QColor accentStrokeHover() const { return ink(0.26, 0.20); } // hovered ring outline
    QColor segmentTrack() const { return ink(0.06, 0.06); } // the groove of a segmented choice
    QColor segmentChosen() const; // its chosen segment: lighter than the groove in every theme
    QColor muted() const;  // the hint colour at 70 %: idle agents, machines out of reach
    // The accent stroke over `rect`: the gradient where the theme has one.
    QBrush accentBrush(const QRectF& rect) const;
    // White on dark palettes, black on light ones: what the roles above are made of.
    // A new opacity pair is a new role there, not a literal in a paint event.
    QColor ink(qreal darkAlpha, qreal lightAlpha) const;

    // Every theme, in picker order.
    static const std::vector<Palette>& all();
    // The theme with this id, or nullptr.
    static const Palette* byId(const QString& id);
    // cleat-black: the default and the fallback for unknown ids.
    static const Palette& fallback();

    bool operator==(const Palette& o) const { return id == o.id; }
};

// "working", "blocked", "done" take their own colour; any other word
// (idle, unknown, empty) is `muted()`.
QColor statusColor(const Palette& palette, const QString& status);

// The theme as a Qt palette, so standard widgets (fields, lists, menus)
// follow it.
QPalette qtPalette(const Palette& palette);

} // namespace halyard
