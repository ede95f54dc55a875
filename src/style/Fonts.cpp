/*
 * Chooses the interface font family once per process, using Inter when installed and otherwise the
 * system's general font, unless a pinned family overrides it. It builds QFonts with antialiasing
 * and no hinting; whole sizes become pixel sizes, while fractional sizes are converted to points
 * at the primary screen's logical DPI.
 */
#include "style/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace halyard {

namespace {

QString& pinned()
{
    // A function-local static, so it is initialised on first use.
    static QString family;
    return family;
}

QString chosenFamily()
{
    // The lambda runs once, so a font installed later does not change the choice.
    static const QString family = [] {
        if (QFontDatabase::hasFamily(QStringLiteral("Inter")))
            return QStringLiteral("Inter");
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

} // namespace

QString uiFontFamily()
{
    return pinned().isEmpty() ? chosenFamily() : pinned();
}

void setUiFontFamily(const QString& family)
{
    pinned() = family;
}

QFont uiFont(qreal size, QFont::Weight weight)
{
    QFont font(uiFontFamily());
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Sizes within 1e-6 of a whole number count as whole.
    if (std::abs(size - std::round(size)) < 1e-6) {
        font.setPixelSize(int(std::round(size)));
    } else {
        // QFont has no fractional pixel size: go through points at the
        // screen's logical resolution, which paint devices share.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        // 10.5 at 96 DPI becomes 7.875 points, which renders at 10.5 pixels.
        font.setPointSizeF(size * 72.0 / dpi);
    }
    return font;
}

} // namespace halyard
