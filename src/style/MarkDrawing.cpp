/*
 * Holds the shared drawing helpers for the marks. It provides text filling, a rounded rectangle
 * with smooth continuous corners, and a soft shadow. The shadow rasterises the shape to an alpha
 * mask in device pixels, blurs it with three horizontal-and-vertical box passes that approximate a
 * Gaussian, tints it with the colour's alpha, and draws it back with the painter's transform
 * reset.
 */
#include "style/MarkDrawing.h"
#include "style/Marks.h"

#include <QGuiApplication>
#include <QImage>

#include <array>
#include <cmath>
#include <vector>

namespace halyard {

namespace markdraw {

void fillText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color)
{
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

// Cleat's own colours for anything drawn on the always-dark logo backing.
const Palette& darkPalette(const Palette& palette)
{
    return palette.isDark ? palette : Palette::fallback();
}

QString firstCharacterUpper(const QString& s)
{
    if (s.isEmpty())
        return QString();
    // A surrogate pair is kept together, so a character outside the Basic Multilingual Plane is
    // not split in half.
    const int len = (s.size() > 1 && s.at(0).isHighSurrogate()) ? 2 : 1;
    return s.left(len).toUpper();
}

} // namespace markdraw

namespace {

// Three box blurs approximate a Gaussian of the given sigma.
std::array<int, 3> boxRadii(qreal sigma)
{
    // The ideal box width for three passes. For sigma 1.5 it is √10 ≈ 3.16, so wl = 3 and wu = 5;
    // mIdeal = 45/16 ≈ 2.81 rounds to m = 3, and all three radii are 1.
    const qreal ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int wl = int(std::floor(ideal));
    // Box widths must be odd so each box is centred on its pixel.
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    // m is how many of the passes use the smaller width wl; the rest use wu.
    const qreal mIdeal = (12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / (-4.0 * wl - 4);
    const int m = int(std::round(mIdeal));
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i)
        radii[i] = ((i < m ? wl : wu) - 1) / 2;
    return radii;
}

void boxBlurPass(std::vector<float>& src, std::vector<float>& dst, int w, int h, int r, bool horizontal)
{
    // A radius of 0 copies the input, so a pass never leaves dst stale.
    if (r <= 0) {
        dst = src;
        return;
    }
    const int len = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const float scale = 1.0f / float(2 * r + 1);
    for (int line = 0; line < lines; ++line) {
        // One lambda pair serves both directions: a line is a row when horizontal and a column
        // otherwise.
        auto at = [&](int i) -> float& { return horizontal ? src[line * w + i] : src[i * w + line]; };
        auto out = [&](int i) -> float& { return horizontal ? dst[line * w + i] : dst[i * w + line]; };
        float sum = 0;
        // The first window is i - r..r; samples outside the line count as zero, which is why the
        // caller pads the mask.
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < len) ? at(i) : 0.0f;
        for (int i = 0; i < len; ++i) {
            out(i) = sum * scale;
            // The window slides one step: sample i + r + 1 enters and sample i - r leaves, so each
            // output costs O(1) whatever r is.
            const int add = i + r + 1, sub = i - r;
            if (add < len)
                sum += at(add);
            if (sub >= 0)
                sum -= at(sub);
        }
    }
}

} // namespace

// ---- helpers ------------------------------------------------------------------

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius)
{
    // Each corner curve reaches kSpan × r along both of its edges. The radius is therefore capped
    // so two corners meet at most at the middle of the shorter side: a 20×20 rect with radius 10
    // is capped at ≈6.54.
    constexpr qreal kSpan = 1.52866483;
    QPainterPath path;
    const qreal r = qBound<qreal>(0, radius, qMin(rect.width(), rect.height()) / 2 / kSpan);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Corner-local points: u back along the incoming edge, v along the outgoing.
    static constexpr std::array<std::array<qreal, 2>, 10> kCorner = {{
        {1.52866483, 0}, {1.08849323, 0}, {0.86840689, 0}, {0.66993427, 0.06549600},
        {0.36942717, 0.17477525}, {0.17477525, 0.36942717}, {0.06549600, 0.66993427},
        {0, 0.86840689}, {0, 1.08849323}, {0, 1.52866483},
    }};
    const std::array<QPointF, 4> corners = {rect.topRight(), rect.bottomRight(), rect.bottomLeft(), rect.topLeft()};
    const std::array<QPointF, 4> dirs = {QPointF(1, 0), QPointF(0, 1), QPointF(-1, 0), QPointF(0, -1)};
    // The corners run clockwise from the top right in y-down coordinates; d1 points along the
    // incoming edge and d2 along the outgoing one.
    for (int c = 0; c < 4; ++c) {
        const QPointF C = corners[c], d1 = dirs[c], d2 = dirs[(c + 1) % 4];
        auto pt = [&](int i) { return C - kCorner[i][0] * r * d1 + kCorner[i][1] * r * d2; };
        if (c == 0)
            path.moveTo(pt(0));
        else
            path.lineTo(pt(0));
        path.cubicTo(pt(1), pt(2), pt(3));
        path.cubicTo(pt(4), pt(5), pt(6));
        path.cubicTo(pt(7), pt(8), pt(9));
    }
    // Closing the path adds the last straight edge, from the top-left corner back to the starting
    // point.
    path.closeSubpath();
    return path;
}

void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius)
{
    if (radius <= 0 || color.alpha() == 0 || shape.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform device = painter.deviceTransform();
    // The square root of |determinant| is the transform's mean linear scale, so the blur is
    // measured in device pixels: 2 at dpr 2 with no other scaling.
    const qreal scale = std::sqrt(std::abs(device.determinant()));
    const qreal sigma = radius / 2 * scale;
    // Three sigmas plus one pixel hold nearly all of the Gaussian tail. A radius of 5 at scale 2
    // gives sigma 5 and padding 16.
    const int pad = int(std::ceil(3 * sigma)) + 1;
    const QRect area = device.map(shape).boundingRect().toAlignedRect().adjusted(-pad, -pad, pad, pad);
    // Shadows larger than 4096 device pixels in either direction are skipped entirely.
    if (area.isEmpty() || area.width() > 4096 || area.height() > 4096)
        return;

    QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        // The shape is mapped to device space and then shifted so the padded area's top-left is
        // the mask origin.
        mp.setTransform(device * QTransform::fromTranslate(-area.left(), -area.top()));
        mp.fillPath(shape, Qt::black);
    }
    const int w = area.width(), h = area.height();
    std::vector<float> a(size_t(w) * h), b(a.size());
    // Only the alpha channel matters, since the shape was filled in black.
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y) * w + x] = qAlpha(line[x]) / 255.0f;
    }
    // Each radius runs horizontally into b and then vertically back into a, so the result ends up
    // in a.
    for (int r : boxRadii(sigma)) {
        boxBlurPass(a, b, w, h, r, true);
        boxBlurPass(b, a, w, h, r, false);
    }
    const QRgb rgba = color.rgba();
    const float ca = qAlpha(rgba) / 255.0f;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The blurred coverage is scaled by the colour's own alpha.
            const float alpha = qBound(0.0f, a[size_t(y) * w + x] * ca, 1.0f);
            // ARGB32_Premultiplied pixels must carry premultiplied colour.
            line[x] = qPremultiply(qRgba(qRed(rgba), qGreen(rgba), qBlue(rgba), int(std::lround(alpha * 255))));
        }
    }
    // Tagging the mask with dpr and dividing its origin by dpr lets the untransformed painter
    // place one mask pixel per device pixel.
    mask.setDevicePixelRatio(dpr);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(area.topLeft()) / dpr, mask);
    painter.restore();
}

qreal roundToHalf(qreal value)
{
    // Rounds to the nearest half: 1.3 becomes 1.5 and 1.2 becomes 1.
    return std::round(value * 2) / 2;
}

// ---- shapes -----------------------------------------------------------------

} // namespace halyard
