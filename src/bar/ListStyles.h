#pragma once

// The looks of the agents list as data: the card, its rows, headers and
// their small parts. Sizes in points, colours as palette roles read at paint
// time; heights of the list's lines are `ListMetrics`, shared with the
// derivations.

#include "bar/BarStyles.h"

namespace halyard::barstyle {

// A small symbol button of a row or a header.
struct RowIcon {
    qreal frame;  // side of the square it answers in
    qreal symbol; // side of the symbol in the middle
    qreal disc;   // diameter of the round backing; 0: none
    qreal pressedOpacity;
    Role fg;
    Role discFill;
};

// A count on a faint capsule of its own colour ("2 need you").
struct PillTag {
    Type type;
    qreal padding; // both sides together
    qreal height;
    qreal fillAlpha; // of the count's colour
};

// The subagent count beside a title: a branch symbol and the number.
struct SubagentBadge {
    qreal symbol;
    qreal symbolTop;
    qreal gap; // between symbol and number
    Type type;
    qreal height;
    Role fg;
};

struct MachineHeader {
    qreal padding; // leading and trailing
    qreal spacing;
    qreal chevron; // the chevron's column; the symbol is inset in it
    qreal chevronInset;
    qreal icon;
    qreal dot;
    qreal minTitle;
    Type title;
    Type count;
    PillTag pill;
    Role chevronColour;
    Role titleColour;
    Role countColour;
    Role offline; // the dot of a machine out of reach
};

struct ProjectHeader {
    qreal leading;
    qreal trailing;
    qreal gap; // between the name and "+"
    Type name;
    RowIcon plus;
    Role nameColour;
};

struct AgentRow {
    qreal inset;   // from the list's sides
    qreal leading; // to the status column
    qreal statusColumn;
    qreal glyph;
    qreal tile;
    qreal spacing;     // between status, tile and text
    qreal trailing;    // after the last button
    qreal textGap;     // between the text and the first button
    qreal lineSpacing; // between the title line and the status line
    qreal titleSpacing; // between title, badge and name
    qreal hoverRadius;
    qreal buttonSpacing;
    Type title;
    Type small; // name and status line
    RowIcon button;
    SubagentBadge badge;
    Role titleColour;
    Role smallColour;
    Role hover;
};

// The card around the list, its dividers, footer and empty line.
struct ListCard {
    qreal width;
    qreal radius;
    qreal stroke;
    qreal dividerInset;
    qreal footerPadding;
    qreal footerDot;
    qreal footerGap; // between the dot and the text
    qreal emptyMargin;
    Type footer;
    Type empty;
    Role fill;
    Role line; // outline, dividers and the footer's rule
    Role footerColour;
    Role emptyColour;
};

inline constexpr RowIcon kRowButton{
    22, 12, 0, 0.6, [](const Palette& p) { return p.text2; }, [](const Palette& p) { return p.fill(); }};

// "+" of a project: a smaller button on a disc.
inline constexpr RowIcon kNewAgentButton{
    18, 10, 18, 0.6, [](const Palette& p) { return p.text2; }, [](const Palette& p) { return p.fill(); }};

inline constexpr MachineHeader kMachineHeader{
    .padding = 14,
    .spacing = 8,
    .chevron = 10,
    .chevronInset = 1,
    .icon = 16,
    .dot = 6,
    .minTitle = 20,
    .title = {13, QFont::DemiBold},
    .count = {11, QFont::Medium},
    .pill = {{10.5, QFont::Medium}, 12, 17, 0.14},
    .chevronColour = [](const Palette& p) { return p.text3; },
    .titleColour = [](const Palette& p) { return p.text; },
    .countColour = [](const Palette& p) { return p.text3; },
    .offline = [](const Palette& p) { return p.muted(); },
};

inline constexpr ProjectHeader kProjectHeader{
    .leading = 32,
    .trailing = 14,
    .gap = 8,
    .name = {12.5, QFont::Medium},
    .plus = kNewAgentButton,
    .nameColour = [](const Palette& p) { return p.text; },
};

inline constexpr AgentRow kAgentRow{
    .inset = 6,
    .leading = 32,
    .statusColumn = 11,
    .glyph = 9,
    .tile = 19,
    .spacing = 8,
    .trailing = 12,
    .textGap = 4,
    .lineSpacing = 1.5,
    .titleSpacing = 3,
    .hoverRadius = 7,
    .buttonSpacing = 10,
    .title = {14, QFont::Normal},
    .small = {12, QFont::Normal},
    .button = kRowButton,
    .badge = {10, 3.5, 3, {12, QFont::Medium}, 17, [](const Palette& p) { return p.text2; }},
    .titleColour = [](const Palette& p) { return p.text; },
    .smallColour = [](const Palette& p) { return p.text3; },
    .hover = [](const Palette& p) { return p.rowHover(); },
};

inline constexpr ListCard kListCard{
    .width = 380,
    .radius = 16,
    .stroke = 1,
    .dividerInset = 14,
    .footerPadding = 14,
    .footerDot = 6,
    .footerGap = 6,
    .emptyMargin = 16,
    .footer = {11.5, QFont::Normal},
    .empty = {13, QFont::Normal},
    .fill = [](const Palette& p) { return p.bg; },
    .line = [](const Palette& p) { return p.hairline(); },
    .footerColour = [](const Palette& p) { return p.text2; },
    .emptyColour = [](const Palette& p) { return p.text2; },
};

} // namespace halyard::barstyle
