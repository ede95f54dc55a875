#pragma once

// The tooltip card's looks as data: paddings, fonts, shadows and key caps.

#include "bar/BarStyles.h"

namespace halyard::barstyle {

// A few widening translucent outlines under the card, standing in for a blur.
struct Shadow {
    qreal blur;
    qreal dy;
    Role colour;
};

struct KeyCap {
    Type type;
    qreal pad;     // each side of the key's name
    qreal min;     // least width, and the height
    qreal radius;
    qreal spacing; // between caps
    qreal lead;    // before the first cap
    qreal border;  // pen width
    Role edge;
    Role fill;
    Role text;
};

struct TooltipCard {
    qreal radius;
    qreal leading;
    qreal trailing;
    qreal trailingKeys; // when key caps close the card
    qreal vertical;
    qreal verticalDetail; // when there is a detail line
    qreal columnSpacing;  // between the texts and the caps
    qreal lineSpacing;    // between the name and the detail
    qreal translucentAlpha; // the fill of the panel's card, which shows what is behind
    Type title;
    Type detail;
    Shadow shadows[2]; // the wide one first
    KeyCap keys;
    Role fill;
    Role sheen; // a dark card's top light; invalid: none
    Role border;
    Role titleColour;
    Role detailColour;
};

inline constexpr TooltipCard kTooltipCard{
    .radius = 10,
    .leading = 11,
    .trailing = 11,
    .trailingKeys = 7,
    .vertical = 7,
    .verticalDetail = 6.5,
    .columnSpacing = 9,
    .lineSpacing = 1.5,
    .translucentAlpha = 0.88,
    .title = {13, QFont::DemiBold},
    .detail = {11.5, QFont::Normal},
    .shadows = {{12, 5, [](const Palette& p) { return QColor(0, 0, 0, int(255 * (p.isDark ? 0.45 : 0.14))); }},
                {1.5, 0, [](const Palette& p) { return QColor(0, 0, 0, int(255 * (p.isDark ? 0.3 : 0.08))); }}},
    .keys = {{10.5, QFont::Medium}, 4.5, 18, 4.5, 3, 1, 0.5,
             [](const Palette& p) { return p.fillEdge(); },
             [](const Palette& p) { return p.fill(); },
             [](const Palette& p) { return p.text2; }},
    .fill = [](const Palette& p) { return p.raised; },
    .sheen = [](const Palette& p) { return p.isDark ? QColor(255, 255, 255, int(255 * 0.06)) : QColor(); },
    .border = [](const Palette& p) { return p.cardBorder(); },
    .titleColour = [](const Palette& p) { return p.text; },
    .detailColour = [](const Palette& p) { return p.text2; },
};

} // namespace halyard::barstyle
