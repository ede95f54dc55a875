#pragma once

#include <QString>

namespace halyard {

struct Palette;

// A thin vertical scroll bar in the theme's colours, kept `endInset` away
// from both ends so it stays inside a rounded corner.
QString scrollBarSheet(const Palette& palette, int endInset = 2);

} // namespace halyard
