#pragma once

#include <QColor>
#include <QPalette>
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

    // Every theme, in picker order.
    static const std::vector<Palette>& all();
    // The theme with this id, or nullptr.
    static const Palette* byId(const QString& id);
    // cleat-black: the default and the fallback for unknown ids.
    static const Palette& fallback();

    bool operator==(const Palette& o) const { return id == o.id; }
};

// "working", "blocked", "done" take their own colour; any other word
// (idle, unknown, empty) is the tertiary text at 70 %.
QColor statusColor(const Palette& palette, const QString& status);

// White on dark palettes, black on light ones, at the given opacity: the
// faint fills and hairlines every view uses.
QColor faint(const Palette& palette, qreal darkAlpha, qreal lightAlpha);

// The theme as a Qt palette, so standard widgets (fields, lists, menus)
// follow it.
QPalette qtPalette(const Palette& palette);

} // namespace halyard
