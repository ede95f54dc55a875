#pragma once

#include <QFont>
#include <QString>

namespace halyard {

// The interface font at `size` points, where N points is a pixel size of N
// (fractional sizes kept). Inter when installed, else the desktop's sans.
QFont uiFont(qreal size, QFont::Weight weight = QFont::Normal);

// The family uiFont() uses.
QString uiFontFamily();
// Pins the family (tests, so pixels are stable); empty restores the choice.
void setUiFontFamily(const QString& family);

} // namespace halyard
