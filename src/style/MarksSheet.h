#pragma once

#include "style/Palette.h"

#include <QImage>

namespace halyard {

// Every mark and shared control on one sheet, for review and pixel tests.
// Drawn at `dpr` device pixels per point.
QImage renderMarksSheet(const Palette& palette, qreal dpr = 2);

} // namespace halyard
