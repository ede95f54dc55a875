/*
 * Groups the settings window's spacing, font sizes and palette colour roles into four plain
 * structs with defaults, and exposes one constexpr default instance of each. Colour roles are
 * stored as pointers to Palette members rather than colours. A caller applies them to whichever
 * palette is current, as in currentPalette().*st.statusColor, so the same style serves every
 * theme.
 */
#pragma once

// Sizes, type and colour roles of the settings window, as data.

#include "style/Palette.h"

#include <QSize>

namespace halyard {

struct SettingsStyle {
    QSize window{500, 720};
    int margin = 20;          // around the form
    int sectionGap = 18;      // between sections
    int cardPadding = 12;
    int cardRadius = 10;
    int rowGap = 10;
    qreal sectionTitle = 13;  // semibold
    qreal body = 13;
    qreal caption = 11;
    qreal note = 11.5;
    qreal status = 12;
    // Used as palette.*cardFill. It picks the raised colour of the palette it is applied to, so
    // nothing here has to change when the theme does.
    QColor Palette::*cardFill = &Palette::raised;
    QColor Palette::*captionColor = &Palette::text3;
    QColor Palette::*statusColor = &Palette::text2;
};

struct ThemeTileStyle {
    int columns = 3;
    int spacing = 8;
    int gridPadding = 4;
    int padding = 8;
    qreal radius = 8;
    int dot = 8;
    int dotGap = 4;
    int dots = 5;
    qreal name = 11.5;        // medium
    qreal chosenOutline = 2;
    qreal otherOutline = 1;
    qreal otherOpacity = 0.35;
    int height = 52;
    qreal systemIcon = 10;
};

struct ToolsStyle {
    int dot = 7;
    int rowSpacing = 4;
    qreal note = 11;
    qreal result = 11;
    qreal version = 12;
    int versionWidth = 64;
    qreal progress = 11.5;
    int noteLines = 3;
    int resultLines = 4;
};

struct LicenseStyle {
    qreal groupTitle = 11;    // semibold
    int groupPad = 6;
    qreal name = 12;
    qreal detail = 11;
    qreal text = 10.5;        // monospaced
    int textPad = 4;
};

inline constexpr SettingsStyle kSettingsStyle{};
inline constexpr ThemeTileStyle kThemeTileStyle{};
inline constexpr ToolsStyle kToolsStyle{};
inline constexpr LicenseStyle kLicenseStyle{};

} // namespace halyard
