#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace halyard {

// The views' symbol names ("mic", "xmark", "server.rack", …) mapped to the
// bundled icon set, tinted at draw time. `size` is the edge in points of the
// icon's natural square; any other size renders sharply too. An unknown name
// gives a null icon.
QIcon symbol(const QString& name, const QColor& tint, qreal size = 16);

// Paints the symbol tinted, fitted and centred in `rect`.
void paintSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& tint);

// The bundled file behind a symbol name (":/icons/…svg"), or empty.
QString symbolResource(const QString& name);
// Every symbol name the registry knows.
QStringList symbolNames();

} // namespace halyard
