/*
 * Small inline colour and geometry helpers for the mark painters, plus declarations of the text,
 * palette and character helpers defined in MarkDrawing.cpp.
 */
#pragma once

// Small drawing helpers shared by the marks' source files; not for views.

#include "style/Palette.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace halyard::markdraw {

inline QColor grey(qreal g)
{
    return QColor::fromRgbF(float(g), float(g), float(g));
}

inline QColor withAlpha(QColor c, qreal alpha)
{
    // Multiplies the existing alpha rather than replacing it: a colour at 0.5 with alpha 0.7 ends
    // at 0.35.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

inline QRectF centredSquare(const QRectF& rect)
{
    const qreal s = qMin(rect.width(), rect.height());
    // A 40×20 rect gives the 20×20 square at its centre.
    return QRectF(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
}

inline QRectF inset(const QRectF& r, qreal d)
{
    // A negative `d` grows the rect.
    return r.adjusted(d, d, -d, -d);
}

inline QPainterPath circle(const QPointF& c, qreal diameter)
{
    QPainterPath p;
    // The size is a diameter, so the radius is half of it.
    p.addEllipse(c, diameter / 2, diameter / 2);
    return p;
}

inline QPainterPath capsule(const QRectF& r)
{
    QPainterPath p;
    // The radius is half the shorter side, so both ends are fully round: a 100×30 rect gets a
    // radius of 15.
    const qreal rad = qMin(r.width(), r.height()) / 2;
    p.addRoundedRect(r, rad, rad);
    return p;
}

void fillText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color);
const Palette& darkPalette(const Palette& palette);
QString firstCharacterUpper(const QString& s);

} // namespace halyard::markdraw
