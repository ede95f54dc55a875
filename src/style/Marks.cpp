/*
 * Draws the app's small marks and chrome with QPainter: status dots with a glow and pulsing ring,
 * per-kind tiles with an optional badge, the three-dot mark and its logo backing, key caps, pill
 * buttons and glass panels, plus thin QWidget wrappers that paint them with the current palette.
 * Geometry helpers build continuous rounded rects and vector marks, one parsed from SVG path data,
 * and paintShadow blurs a shape's alpha mask on the CPU into a coloured glow. PulseClock is a
 * process-wide set of visible working dots that subscribes to FrameSource only while the set is
 * non-empty and repaints each member every frame. StatusDot attaches itself on show or status
 * change and detaches on hide or destruction.
 */
#include "style/Marks.h"

#include "style/Fonts.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>
#include <QtMath>

#include <array>
#include <cmath>
#include <vector>

namespace halyard {

namespace {

// Opaque grey with all three channels at g, which QColor::fromRgbF takes in the 0..1 range.
QColor grey(qreal g)
{
    return QColor::fromRgbF(float(g), float(g), float(g));
}

// Multiplies the existing alpha rather than replacing it, so a colour already at alpha 0.5 given
// 0.7 ends at 0.35.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// Largest square centred in rect: a 40×20 rect at the origin gives a 20×20 square starting at (10,
// 0).
QRectF centredSquare(const QRectF& rect)
{
    const qreal s = qMin(rect.width(), rect.height());
    return QRectF(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
}

// Shrinks every side by d; a negative d grows the rect instead.
QRectF inset(const QRectF& r, qreal d)
{
    return r.adjusted(d, d, -d, -d);
}

// Takes a diameter, not a radius.
QPainterPath circle(const QPointF& c, qreal diameter)
{
    QPainterPath p;
    p.addEllipse(c, diameter / 2, diameter / 2);
    return p;
}

// Corner radius is half the shorter side, so the short ends are full semicircles.
QPainterPath capsule(const QRectF& r)
{
    QPainterPath p;
    const qreal rad = qMin(r.width(), r.height()) / 2;
    p.addRoundedRect(r, rad, rad);
    return p;
}

// Three box blurs approximate a Gaussian of the given sigma.
std::array<int, 3> boxRadii(qreal sigma)
{
    // With three passes the ideal box width is sqrt(12σ²/3 + 1); wl is that floored and forced
    // odd, wu = wl + 2 brackets it, and m passes use wl so the summed variance matches σ². Sigma 0
    // gives wl 1 and m 3, so every radius is 0 and each pass just copies.
    const qreal ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    // Example σ = 2: ideal ≈ 4.12, floor 4 is even so wl = 3, wu = 5; mIdeal = (48 − 27 − 36 − 9)
    // / −16 = 1.5, rounded to m = 2, giving radii {1, 1, 2}.
    const qreal mIdeal = (12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / (-4.0 * wl - 4);
    const int m = int(std::round(mIdeal));
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i)
        radii[i] = ((i < m ? wl : wu) - 1) / 2;
    return radii;
}

// One running-sum box blur of radius r over every row (horizontal) or every column, reading src
// and writing dst, both w×h row-major and distinct. Samples outside the line count as zero, so
// edges fade toward transparent; each output is the window sum times 1/(2r+1).
void boxBlurPass(std::vector<float>& src, std::vector<float>& dst, int w, int h, int r, bool horizontal)
{
    if (r <= 0) {
        dst = src;
        return;
    }
    const int len = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const float scale = 1.0f / float(2 * r + 1);
    for (int line = 0; line < lines; ++line) {
        auto at = [&](int i) -> float& { return horizontal ? src[line * w + i] : src[i * w + line]; };
        auto out = [&](int i) -> float& { return horizontal ? dst[line * w + i] : dst[i * w + line]; };
        float sum = 0;
        // Primes the window for output 0 over indices −r..r, where out-of-range indices add
        // nothing.
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < len) ? at(i) : 0.0f;
        for (int i = 0; i < len; ++i) {
            out(i) = sum * scale;
            // Slides the window one step: the sample entering at i+r+1 is added and the one
            // leaving at i−r dropped, so a line costs O(len) for any r. Example r = 1 on {1, 1,
            // 1}: the sum starts at 2, and the outputs are 2/3, 1, 2/3.
            const int add = i + r + 1, sub = i - r;
            if (add < len)
                sum += at(add);
            if (sub >= 0)
                sum -= at(sub);
        }
    }
}

// Parses the path data of an SVG outline into a QPainterPath of lines and
// cubics (arcs are split into cubics of at most 90°).
class SvgPathReader {
public:
    // Keeps only the pointer; the string must stay alive and NUL-terminated while read() runs.
    explicit SvgPathReader(const char* d) : m_d(d) {}

    // A letter sets the current command; when the next token is a number instead, the previous
    // command is applied again, which is how several coordinate groups after one letter are read.
    // Parsing ends at the terminating NUL.
    QPainterPath read()
    {
        char cmd = 0;
        while (skipSpace(), *m_d) {
            if (std::isalpha(static_cast<unsigned char>(*m_d)))
                cmd = *m_d++;
            apply(cmd);
        }
        return m_path;
    }

private:
    void skipSpace()
    {
        while (*m_d == ' ' || *m_d == ',' || *m_d == '\n' || *m_d == '\t')
            ++m_d;
    }
    // strtod stops at a sign or second dot, so packed forms like 1-.5 split into 1 and −.5 without
    // separators.
    qreal num()
    {
        skipSpace();
        char* end = nullptr;
        const qreal v = std::strtod(m_d, &end);
        m_d = end;
        return v;
    }
    // Arc flags may be packed with no separator, so exactly one character is consumed; only '1'
    // counts as set.
    bool flag()
    {
        skipSpace();
        return *m_d++ == '1';
    }

    void apply(char cmd)
    {
        // Lower-case commands are relative to the current point, upper-case absolute; base carries
        // that offset for the two-coordinate forms, while h and v apply it to one axis only.
        const bool rel = std::islower(static_cast<unsigned char>(cmd));
        const QPointF base = rel ? m_cur : QPointF();
        switch (std::tolower(static_cast<unsigned char>(cmd))) {
        case 'm': {
            const qreal x = num(), y = num();
            m_cur = base + QPointF(x, y);
            // The subpath start is remembered so z can return the current point there.
            m_start = m_cur;
            m_path.moveTo(m_cur);
            break;
        }
        case 'l': {
            const qreal x = num(), y = num();
            m_cur = base + QPointF(x, y);
            m_path.lineTo(m_cur);
            break;
        }
        case 'h': m_cur.setX((rel ? m_cur.x() : 0) + num()); m_path.lineTo(m_cur); break;
        case 'v': m_cur.setY((rel ? m_cur.y() : 0) + num()); m_path.lineTo(m_cur); break;
        case 'c': {
            std::array<qreal, 6> v;
            for (auto& x : v)
                x = num();
            const QPointF c1 = base + QPointF(v[0], v[1]), c2 = base + QPointF(v[2], v[3]), e = base + QPointF(v[4], v[5]);
            m_path.cubicTo(c1, c2, e);
            m_cur = e;
            break;
        }
        case 'a': {
            const qreal rx = num(), ry = num(), rot = num();
            const bool large = flag(), sweep = flag();
            const qreal x = num(), y = num();
            arc(rx, ry, rot, large, sweep, base + QPointF(x, y));
            break;
        }
        case 'z':
            // After closing, the current point goes back to the subpath start, so a following
            // relative command is measured from there.
            m_path.closeSubpath();
            m_cur = m_start;
            break;
        default:
            // Any other command letter consumes one more character and draws nothing.
            ++m_d;
        }
    }

    // Endpoint to centre parameterisation (SVG implementation notes, F.6.5).
    void arc(qreal rx, qreal ry, qreal rotDeg, bool large, bool sweep, const QPointF& end)
    {
        const QPointF p0 = m_cur;
        // Coincident endpoints draw nothing.
        if (p0 == end)
            return;
        rx = std::abs(rx);
        ry = std::abs(ry);
        // A zero radius degenerates to a straight line to end.
        if (rx == 0 || ry == 0) {
            m_path.lineTo(end);
            m_cur = end;
            return;
        }
        const qreal phi = qDegreesToRadians(rotDeg), cp = std::cos(phi), sp = std::sin(phi);
        // Half the chord from end to start, rotated by −φ into the ellipse's own axes.
        const qreal dx = (p0.x() - end.x()) / 2, dy = (p0.y() - end.y()) / 2;
        const qreal x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
        // Lambda above 1 means the radii cannot span the chord; scaling both by sqrt(lambda) makes
        // the ellipse just reach, so num2 falls to about zero and the centre lands on the chord
        // midpoint.
        const qreal lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        qreal num2 = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
        const qreal den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        // The clamp absorbs small negatives left by rounding after that rescale. Of the two
        // possible centres, equal large and sweep flags take the negative root.
        qreal k = std::sqrt(qMax<qreal>(0, num2 / den));
        if (large == sweep)
            k = -k;
        // Centre in the rotated frame, then rotated back by φ and shifted to the chord midpoint.
        const qreal cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
        const qreal cx = cp * cx1 - sp * cy1 + (p0.x() + end.x()) / 2;
        const qreal cy = sp * cx1 + cp * cy1 + (p0.y() + end.y()) / 2;
        auto angle = [](qreal ux, qreal uy, qreal vx, qreal vy) {
            return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        };
        // Start angle and signed sweep on the unit-circle form of the ellipse; atan2 of the cross
        // and dot products gives a value in (−π, π].
        const qreal t1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
        qreal dt = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
        // Forces the sweep's sign to match the sweep flag by adding or removing a full turn;
        // together with the centre chosen above, this is how large arcs get sweeps beyond π.
        if (!sweep && dt > 0)
            dt -= 2 * M_PI;
        else if (sweep && dt < 0)
            dt += 2 * M_PI;
        // Pieces of at most 90°; the 1e-9 stops an exact 90° or 180° from rounding up to an extra
        // piece. Example: dt = π gives 2 segments of π/2.
        const int segments = int(std::ceil(std::abs(dt) / (M_PI / 2) - 1e-9));
        const qreal step = dt / segments;
        // Each piece is a cubic whose handles lie along the tangents at both ends, scaled by
        // kappa; for a 90° step kappa is 4/3·tan(22.5°) ≈ 0.5523.
        const qreal kappa = 4.0 / 3.0 * std::tan(step / 4);
        auto point = [&](qreal t) {
            const qreal x = rx * std::cos(t), y = ry * std::sin(t);
            return QPointF(cp * x - sp * y + cx, sp * x + cp * y + cy);
        };
        auto deriv = [&](qreal t) {
            const qreal x = -rx * std::sin(t), y = ry * std::cos(t);
            return QPointF(cp * x - sp * y, sp * x + cp * y);
        };
        qreal t = t1;
        for (int i = 0; i < segments; ++i) {
            const qreal tn = t + step;
            // The last piece ends exactly on end rather than a computed point, so accumulated
            // float error leaves no gap before the next command.
            const QPointF a = point(t), b = (i == segments - 1) ? end : point(tn);
            m_path.cubicTo(a + kappa * deriv(t), b - kappa * deriv(tn), b);
            t = tn;
        }
        m_cur = end;
    }

    // Read cursor, current point, start of the current subpath for z, and the path built so far.
    const char* m_d;
    QPointF m_cur, m_start;
    QPainterPath m_path;
};

// The vendor's published knot mark: an outer six-lobed outline, the rosette
// of interlocking links cut out of it, and the hexagon at its heart.
const char* const kOpenAIOutline =
    "M22.2819 9.8211a5.9847 5.9847 0 0 0-.5157-4.9108 6.0462 6.0462 0 0 0-6.5098-2.9"
    "A6.0651 6.0651 0 0 0 4.9807 4.1818a5.9847 5.9847 0 0 0-3.9977 2.9 6.0462 6.0462 0 0 0 .7427 7.0966"
    " 5.98 5.98 0 0 0 .511 4.9107 6.051 6.051 0 0 0 6.5146 2.9001A5.9847 5.9847 0 0 0 13.2599 24"
    "a6.0557 6.0557 0 0 0 5.7718-4.2058 5.9894 5.9894 0 0 0 3.9977-2.9001 6.0557 6.0557 0 0 0-.7475-7.0729z"
    "m-9.022 12.6081a4.4755 4.4755 0 0 1-2.8764-1.0408l.1419-.0804 4.7783-2.7582a.7948.7948 0 0 0 .3927-.6813"
    "v-6.7369l2.02 1.1686a.071.071 0 0 1 .038.052v5.5826a4.504 4.504 0 0 1-4.4945 4.4944z"
    "m-9.6607-4.1254a4.4708 4.4708 0 0 1-.5346-3.0137l.142.0852 4.783 2.7582a.7712.7712 0 0 0 .7806 0"
    "l5.8428-3.3685v2.3324a.0804.0804 0 0 1-.0332.0615L9.74 19.9502a4.4992 4.4992 0 0 1-6.1408-1.6464z"
    "M2.3408 7.8956a4.485 4.485 0 0 1 2.3655-1.9728V11.6a.7664.7664 0 0 0 .3879.6765l5.8144 3.3543-2.0201 1.1685"
    "a.0757.0757 0 0 1-.071 0l-4.8303-2.7865A4.504 4.504 0 0 1 2.3408 7.872z"
    "m16.5963 3.8558L13.1038 8.364 15.1192 7.2a.0757.0757 0 0 1 .071 0l4.8303 2.7913"
    "a4.4944 4.4944 0 0 1-.6765 8.1042v-5.6772a.79.79 0 0 0-.407-.667z"
    "m2.0107-3.0231l-.142-.0852-4.7735-2.7818a.7759.7759 0 0 0-.7854 0L9.409 9.2297V6.8974"
    "a.0662.0662 0 0 1 .0284-.0615l4.8303-2.7866a4.4992 4.4992 0 0 1 6.6802 4.66z"
    "M8.3065 12.863l-2.02-1.1638a.0804.0804 0 0 1-.038-.0567V6.0742a4.4992 4.4992 0 0 1 7.3757-3.4537"
    "l-.142.0805L8.704 5.459a.7948.7948 0 0 0-.3927.6813z"
    "m1.0976-2.3654l2.602-1.4998 2.6069 1.4998v2.9994l-2.5974 1.4997-2.6067-1.4997z";

// Parsed once on first use and kept for the process; odd-even filling makes the inner subpaths cut
// holes in the outer outline instead of filling over it.
const QPainterPath& openAIUnitPath()
{
    static const QPainterPath path = [] {
        QPainterPath p = SvgPathReader(kOpenAIOutline).read();
        p.setFillRule(Qt::OddEvenFill);
        return p;
    }();
    return path;
}

void fillText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color)
{
    // Save and restore keep the caller's pen and font unchanged.
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

// Cleat's own colours for anything drawn on the always-dark logo backing.
const Palette& darkPalette(const Palette& palette)
{
    // A palette that is already dark is kept; only light ones are swapped for the fallback.
    return palette.isDark ? palette : Palette::fallback();
}

QString firstCharacterUpper(const QString& s)
{
    if (s.isEmpty())
        return QString();
    // A leading surrogate pair is kept whole so a character outside the basic plane is not split;
    // empty input gives an empty string.
    const int len = (s.size() > 1 && s.at(0).isHighSurrogate()) ? 2 : 1;
    return s.left(len).toUpper();
}

} // namespace

// ---- helpers ------------------------------------------------------------------

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius)
{
    // Each corner reaches kSpan·r along both adjacent edges (the first and last table rows), so r
    // is capped where the corners on the shorter side just meet: a 30×20 rect allows r ≤ 10 /
    // kSpan ≈ 6.54.
    constexpr qreal kSpan = 1.52866483;
    QPainterPath path;
    const qreal r = qBound<qreal>(0, radius, qMin(rect.width(), rect.height()) / 2 / kSpan);
    // A zero or negative radius gives a plain rectangle.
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
    // Corners run clockwise from top-right in y-down coordinates; dirs[c] points along the edge
    // arriving at corner c and dirs[c+1] along the edge leaving it.
    const std::array<QPointF, 4> corners = {rect.topRight(), rect.bottomRight(), rect.bottomLeft(), rect.topLeft()};
    const std::array<QPointF, 4> dirs = {QPointF(1, 0), QPointF(0, 1), QPointF(-1, 0), QPointF(0, -1)};
    for (int c = 0; c < 4; ++c) {
        const QPointF C = corners[c], d1 = dirs[c], d2 = dirs[(c + 1) % 4];
        // Three cubics per corner span from kSpan·r before the corner to kSpan·r after it; the
        // straight edges are the lineTo from one corner's end to the next corner's start.
        auto pt = [&](int i) { return C - kCorner[i][0] * r * d1 + kCorner[i][1] * r * d2; };
        if (c == 0)
            path.moveTo(pt(0));
        else
            path.lineTo(pt(0));
        path.cubicTo(pt(1), pt(2), pt(3));
        path.cubicTo(pt(4), pt(5), pt(6));
        path.cubicTo(pt(7), pt(8), pt(9));
    }
    // Closing draws the left edge back up to where the top-right corner began.
    path.closeSubpath();
    return path;
}

void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius)
{
    // Nothing is drawn for a non-positive radius, a fully transparent colour or an empty shape.
    if (radius <= 0 || color.alpha() == 0 || shape.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform device = painter.deviceTransform();
    // The blur works in device pixels: sigma is radius/2 times the device transform's scale (sqrt
    // of the determinant), and the area is padded by 3σ plus one so the blur's tail is not
    // clipped. Example: radius 3 under a 2× transform gives σ = 3 and pad 10.
    const qreal scale = std::sqrt(std::abs(device.determinant()));
    const qreal sigma = radius / 2 * scale;
    const int pad = int(std::ceil(3 * sigma)) + 1;
    const QRect area = device.map(shape).boundingRect().toAlignedRect().adjusted(-pad, -pad, pad, pad);
    // Shadows wider or taller than 4096 device pixels are skipped rather than blurred.
    if (area.isEmpty() || area.width() > 4096 || area.height() > 4096)
        return;

    // The shape is filled black into a transparent mask in device space, shifted so the area's
    // top-left maps to (0, 0).
    QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.setTransform(device * QTransform::fromTranslate(-area.left(), -area.top()));
        mp.fillPath(shape, Qt::black);
    }
    const int w = area.width(), h = area.height();
    std::vector<float> a(size_t(w) * h), b(a.size());
    // Only coverage is kept, as floats in 0..1.
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y) * w + x] = qAlpha(line[x]) / 255.0f;
    }
    // Each radius runs horizontally into b and then vertically back into a, so after the loop a
    // holds the blurred coverage.
    for (int r : boxRadii(sigma)) {
        boxBlurPass(a, b, w, h, r, true);
        boxBlurPass(b, a, w, h, r, false);
    }
    // Coverage times the colour's alpha becomes each pixel's alpha, with the RGB premultiplied to
    // match the image format.
    const QRgb rgba = color.rgba();
    const float ca = qAlpha(rgba) / 255.0f;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float alpha = qBound(0.0f, a[size_t(y) * w + x] * ca, 1.0f);
            line[x] = qPremultiply(qRgba(qRed(rgba), qGreen(rgba), qBlue(rgba), int(std::lround(alpha * 255))));
        }
    }
    // The mask is tagged with dpr so it draws at its logical size, and the area's device-pixel
    // origin is divided by dpr to place it once the painter's transform is reset.
    mask.setDevicePixelRatio(dpr);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(area.topLeft()) / dpr, mask);
    painter.restore();
}

qreal roundToHalf(qreal value)
{
    // Nearest multiple of 0.5: 1.3 gives 1.5, 1.2 gives 1.0.
    return std::round(value * 2) / 2;
}

// ---- shapes -----------------------------------------------------------------

QPainterPath claudeMascotPath(const QRectF& rect)
{
    // The figure is laid out on a 24×24 grid centred in rect; u is one grid unit, so a 48-pixel
    // tile gives u = 2.
    const qreal u = qMin(rect.width(), rect.height()) / 24;
    const QPointF o = rect.center() - QPointF(12 * u, 12 * u);
    QPainterPath p;
    // Odd-even filling turns the two small rects inside the body into holes, while the side and
    // bottom rects lie outside the body and stay filled.
    p.setFillRule(Qt::OddEvenFill);
    auto add = [&](qreal x, qreal y, qreal w, qreal h) { p.addRect(QRectF(o + QPointF(x * u, y * u), QSizeF(w * u, h * u))); };
    add(3, 5, 18, 12.08);
    add(0, 10.95, 3, 3.1);
    add(21, 10.95, 3, 3.1);
    for (qreal x : {4.49, 7.49, 15.0, 18.0})
        add(x, 17.08, 1.51, 2.92);
    add(6, 8.1, 1.49, 2.85);
    add(16.51, 8.1, 1.49, 2.85);
    return p;
}

qreal piUnit(qreal minSide)
{
    // Grid unit for a 4×4 glyph, snapped to half pixels and at least 1: a 32-pixel tile gives
    // 0.587·32/4 ≈ 4.70, rounded to 4.5.
    return qMax<qreal>(1, roundToHalf(0.587 * minSide / 4));
}

QPainterPath piMarkPath(const QRectF& rect)
{
    const qreal u = piUnit(qMin(rect.width(), rect.height()));
    // The glyph spans 4 units, so o is its top-left with the glyph centred.
    const QPointF o = rect.center() - QPointF(2 * u, 2 * u);
    auto poly = [&](std::initializer_list<QPointF> pts) {
        QPolygonF poly;
        for (const QPointF& q : pts)
            poly << o + q * u;
        return poly;
    };
    QPainterPath p;
    // Winding fill keeps the areas where the three pieces touch or overlap filled instead of
    // cancelling.
    p.setFillRule(Qt::WindingFill);
    p.addPolygon(poly({{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {0, 1}}));
    p.closeSubpath();
    p.addPolygon(poly({{0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {1, 3}, {1, 4}, {0, 4}}));
    p.closeSubpath();
    p.addRect(QRectF(o + QPointF(3 * u, 2 * u), QSizeF(u, 2 * u)));
    return p;
}

qreal grokStrokeWidth(qreal size)
{
    // About 9% of the tile, snapped to half pixels, never under 1: size 32 gives 2.88, rounded to
    // 3.
    return qMax<qreal>(1, roundToHalf(0.09 * size));
}

QPainterPath grokMarkPath(const QRectF& rect)
{
    // An open ring of radius 0.27 of the shorter side plus a diagonal stroke; the path is meant
    // for stroking, not filling.
    const qreal r = 0.27 * qMin(rect.width(), rect.height());
    const QPointF c = rect.center();
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath p;
    // Qt's angles turn the other way: −20° down-positive is 20° here.
    p.arcMoveTo(box, 20);
    // A negative sweep runs clockwise on screen, so 310° from the 20° point leaves a 50° gap.
    p.arcTo(box, 20, -310);
    p.moveTo(c + QPointF(-0.5 * r, 0.5 * r));
    // The stroke runs from inside the ring's lower left to past its upper-right edge, 1.3·r out on
    // each axis.
    p.lineTo(c + QPointF(1.3 * r, -1.3 * r));
    return p;
}

QPainterPath hornCurlPath(const QRectF& rect)
{
    // A 70-point spiral polyline: the angle runs from −153° through 414° to 261° while the radius
    // shrinks linearly from R to 0.2·R.
    const qreal R = 0.5 * qMin(rect.width(), rect.height());
    const QPointF c = rect.center();
    QPainterPath p;
    for (int i = 0; i < 70; ++i) {
        const qreal f = i / 69.0;
        const qreal angle = qDegreesToRadians(-153.0 + f * 414.0);
        const qreal radius = R * (1 - 0.8 * f);
        const QPointF pt = c + QPointF(std::cos(angle), std::sin(angle)) * radius;
        if (i == 0)
            p.moveTo(pt);
        else
            p.lineTo(pt);
    }
    return p;
}

QPainterPath openAIMarkPath(const QRectF& rect)
{
    const QRectF square = centredSquare(rect);
    const QPainterPath& unit = openAIUnitPath();
    const QRectF b = unit.boundingRect();
    // k makes the outline's longer side fill the square; the transforms apply last-first, so the
    // outline moves to its own centre, is scaled by k, then moves to the square's centre.
    const qreal k = square.width() / qMax(b.width(), b.height());
    QTransform t;
    t.translate(square.center().x(), square.center().y());
    t.scale(k, k);
    t.translate(-b.center().x(), -b.center().y());
    QPainterPath p = t.map(unit);
    p.setFillRule(Qt::OddEvenFill);
    return p;
}

// ---- marks ------------------------------------------------------------------

PulseRing pulseRingAt(double now)
{
    // One pulse per 1.4 seconds: p is the phase, negative times wrap into 0..1, and e eases it out
    // quadratically. Scale runs 1 to 2.1 and opacity 0.5 to 0; at phase 0.5, e = 0.75, giving
    // scale 1.825 and opacity 0.125.
    const double p = std::fmod(now, 1.4) / 1.4;
    const double pp = p < 0 ? p + 1 : p;
    const double e = 1 - (1 - pp) * (1 - pp);
    return {1 + 1.1 * e, 0.5 * (1 - e)};
}

void paintStatusDot(QPainter& p, const QRectF& dot, const QString& status, const Palette& palette, double now)
{
    const QRectF sq = centredSquare(dot);
    const QColor c = statusColor(palette, status);
    const QPainterPath disc = circle(sq.center(), sq.width());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Every status except idle glows in its own colour at 70% alpha, blocked with radius 5 against
    // 3 for the rest.
    if (status != QLatin1String("idle"))
        paintShadow(p, disc, withAlpha(c, 0.7), status == QLatin1String("blocked") ? 5 : 3);
    p.fillPath(disc, c);
    // The ring's radius and stroke width both grow with the pulse scale and fade with its opacity;
    // now drives the phase, so callers must keep repainting to animate it.
    if (status == QLatin1String("working")) {
        const PulseRing ring = pulseRingAt(now);
        QPen pen(withAlpha(c, ring.opacity), 3 * ring.scale);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal r = sq.width() / 2 * ring.scale;
        p.drawEllipse(sq.center(), r, r);
    }
    p.restore();
}

void paintTarnBadge(QPainter& p, const QRectF& rect, const Palette& palette)
{
    const QRectF sq = centredSquare(rect);
    const qreal s = sq.width();
    // a is the ring width, a tenth of the badge rounded but at least 1: an outer disc in the
    // palette background and an inner dark disc inset by a form the ring, and the curl is stroked
    // inside a further 0.16·s inset.
    const qreal a = qMax<qreal>(1, std::round(0.1 * s));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(circle(sq.center(), s), palette.bg);
    p.fillPath(circle(sq.center(), s - 2 * a), QColor::fromRgbF(0.22f, 0.235f, 0.255f));
    QPen pen(grey(0.88), qMax<qreal>(1, roundToHalf(0.14 * s)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.strokePath(hornCurlPath(inset(sq, a + 0.16 * s)), pen);
    p.restore();
}

void paintKindTile(QPainter& p, const QRectF& tileRect, const QString& kind, bool tarn, const Palette& palette)
{
    // kind picks the artwork; one kind is a bare coloured figure with no backing, and strings
    // matched by no branch fall back to a grey tile with their first character upper-cased, which
    // for an empty kind is the tile alone.
    const QRectF tile = centredSquare(tileRect);
    const qreal size = tile.width();
    const QColor white(255, 255, 255);
    auto backing = [&](qreal radiusFactor, const QColor& fill) {
        p.fillPath(continuousRoundedRect(tile, radiusFactor * size), fill);
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (kind == QLatin1String("claude")) {
        p.fillPath(claudeMascotPath(tile), QColor::fromRgbF(0.851f, 0.467f, 0.341f));
    } else if (kind == QLatin1String("pi")) {
        backing(0.15, QColor::fromRgbF(0.035f, 0.035f, 0.043f));
        p.fillPath(piMarkPath(tile), white);
    } else if (kind == QLatin1String("omp")) {
        backing(0.24, grey(0.05));
        fillText(p, tile, QStringLiteral("ω"), uiFont(0.62 * size, QFont::ExtraBold), white);
    } else if (kind == QLatin1String("codex")) {
        backing(0.24, grey(0.92));
        p.fillPath(openAIMarkPath(inset(tile, 0.12 * size)), Qt::black);
    } else if (kind == QLatin1String("opencode")) {
        backing(0.24, grey(0.24));
        fillText(p, tile, QStringLiteral("▢"), uiFont(0.62 * size, QFont::Bold), white);
    } else if (kind == QLatin1String("gemini")) {
        backing(0.24, QColor::fromRgbF(0.31f, 0.55f, 0.97f));
        fillText(p, tile, QStringLiteral("✦"), uiFont(0.62 * size, QFont::Bold), white);
    } else if (kind == QLatin1String("grok")) {
        backing(0.24, grey(0.06));
        QPen pen(white, grokStrokeWidth(size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.strokePath(grokMarkPath(tile), pen);
    } else {
        backing(0.24, grey(0.25));
        fillText(p, tile, firstCharacterUpper(kind), uiFont(0.6 * size, QFont::Bold), white);
    }
    // The badge overhangs the tile's bottom-right, so the caller must leave room beyond size, as
    // KindTile's sizeHint does.
    if (tarn)
        paintTarnBadge(p, tarnBadgeRect(tile), palette);
    p.restore();
}

QRectF tarnBadgeRect(const QRectF& tile)
{
    const qreal size = tile.width();
    // A square of 0.56·size starting 58% across and 56% down, so it reaches 1.14·size wide and
    // 1.12·size tall.
    return QRectF(tile.left() + 0.58 * size, tile.top() + 0.56 * size, 0.56 * size, 0.56 * size);
}

QString machineSymbol(const QString& os)
{
    // Only the exact string darwin maps to the laptop symbol; every other value, empty included,
    // gets the server symbol.
    return os == QLatin1String("darwin") ? QStringLiteral("laptopcomputer") : QStringLiteral("server.rack");
}

void paintMachineIcon(QPainter& p, const QRectF& rect, const QString& os, const Palette& palette)
{
    // An 11-point symbol: the icon set draws a little inside its box.
    const qreal box = 13;
    // The box is a fixed 13 units centred in rect, whatever rect's size.
    const QRectF r(rect.center().x() - box / 2, rect.center().y() - box / 2, box, box);
    paintSymbol(p, r, machineSymbol(os), palette.text2);
}

void paintCleatMark(QPainter& p, const QRectF& rect, bool mono, const Palette& palette)
{
    const QRectF sq = centredSquare(rect);
    const qreal size = sq.width();
    const QPointF c = sq.center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Stroke width is 7.5% of the size but never below 1.2; the ring's radius is 0.36·size.
    p.setPen(QPen(palette.text, qMax(0.075 * size, 1.2)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 0.36 * size, 0.36 * size);
    // Three dots of diameter 0.2·size sit on the ring at −90° (top), 150° (lower left) and 30°
    // (lower right) in y-down coordinates, coloured working, blocked and done.
    const qreal d = 0.2 * size;
    const std::array<std::pair<qreal, QColor>, 3> dots = {{
        {-90, palette.working}, {150, palette.blocked}, {30, palette.done},
    }};
    for (const auto& [deg, colour] : dots) {
        const qreal a = qDegreesToRadians(deg);
        const QPainterPath dot = circle(c + QPointF(std::cos(a), std::sin(a)) * 0.36 * size, d);
        // Mono draws the dots flat in the text colour; otherwise each gets a glow of radius 0.4·d
        // in its own colour first.
        if (mono) {
            p.fillPath(dot, palette.text);
        } else {
            paintShadow(p, dot, withAlpha(colour, 0.7), 0.4 * d);
            p.fillPath(dot, colour);
        }
    }
    p.restore();
}

void paintLogoMark(QPainter& p, const QRectF& rect, const Palette& palette)
{
    const QRectF sq = centredSquare(rect);
    const qreal size = sq.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient ends at the square's middle; the default pad spread holds the end colour below
    // that, so the lower half is flat.
    QLinearGradient g(sq.topLeft(), QPointF(sq.left(), sq.center().y()));
    g.setColorAt(0, QColor::fromRgbF(0.1f, 0.14f, 0.36f));
    g.setColorAt(1, QColor::fromRgbF(0.04f, 0.04f, 0.05f));
    p.fillPath(continuousRoundedRect(sq, 0.24 * size), g);
    const QColor line = palette.isDark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 31);
    // A 0.5-wide hairline on a rect inset by 0.25 keeps the stroke inside the backing, and the
    // radius shrinks by the same 0.25 to stay concentric.
    p.strokePath(continuousRoundedRect(inset(sq, 0.25), 0.24 * size - 0.25), QPen(line, 0.5));
    const qreal m = 0.78 * size;
    // The backing is always dark, so the mark takes dark colours on it.
    paintCleatMark(p, QRectF(sq.center() - QPointF(m / 2, m / 2), QSizeF(m, m)), false, darkPalette(palette));
    p.restore();
}

QImage statusPicture(const QString& status, const Palette& palette, qreal dpr, QColor panelText)
{
    // An invalid panelText falls back to the palette's text colour.
    if (!panelText.isValid())
        panelText = palette.text;
    const bool offline = status == QLatin1String("offline");
    // accent stays an invalid QColor for statuses other than blocked and done; the dot choices
    // below test for that.
    QColor accent;
    if (status == QLatin1String("blocked"))
        accent = palette.blocked;
    else if (status == QLatin1String("done"))
        accent = palette.done;
    QColor base = panelText;
    if (offline)
        base.setAlphaF(0.45f); // the last state, not a live one

    // An 18-unit square at the given pixel ratio, drawn in logical units: 18×18 pixels at dpr 1,
    // 36×36 at dpr 2.
    const int px = int(std::ceil(18 * dpr));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Offline draws the ring in the danger colour while the dots use the faded base.
    p.setPen(QPen(offline ? palette.danger : base, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3.5, 3.5, 11, 11));
    const bool blocked = status == QLatin1String("blocked");
    // Dots on a 5.5 radius at the mark's three angles: the top always takes base, blocked colours
    // only the lower-left dot and done only the lower-right one.
    const std::array<std::pair<qreal, QColor>, 3> dots = {{
        {-90, base},
        {150, blocked ? accent : base},
        {30, accent.isValid() && !blocked ? accent : base},
    }};
    for (const auto& [deg, colour] : dots) {
        const qreal a = qDegreesToRadians(deg);
        p.fillPath(circle(QPointF(9 + 5.5 * std::cos(a), 9 + 5.5 * std::sin(a)), 4.2), colour);
    }
    // The painter must finish before the image is returned.
    p.end();
    return img;
}

QIcon statusIcon(const QString& status, const Palette& palette, QColor panelText)
{
    QIcon icon;
    // Holds 1× and 2× renderings so QIcon can pick the one matching the screen's density.
    icon.addPixmap(QPixmap::fromImage(statusPicture(status, palette, 1, panelText)));
    icon.addPixmap(QPixmap::fromImage(statusPicture(status, palette, 2, panelText)));
    return icon;
}

QSizeF kbdSize(const QString& key)
{
    const QFontMetricsF fm(uiFont(10.5, QFont::Medium));
    // Width is the key's advance plus 10 of padding, at least 18; height is the font's line
    // height, at least 17; both are rounded up to whole units.
    return QSizeF(qMax<qreal>(18, std::ceil(fm.horizontalAdvance(key)) + 10), qMax<qreal>(17, std::ceil(fm.height())));
}

void paintKbd(QPainter& p, const QRectF& rect, const QString& key, const Palette& palette)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The fill covers the full rect while the 1-unit edge is stroked on a half-unit inset with
    // radius 4.5 against 5, so the line stays inside the fill and concentric with it.
    const QPainterPath shape = continuousRoundedRect(inset(rect, 0.5), 4.5);
    p.fillPath(continuousRoundedRect(rect, 5), palette.fill());
    p.strokePath(shape, QPen(palette.fillEdge(), 1));
    fillText(p, rect, key, uiFont(10.5, QFont::Medium), palette.text2);
    p.restore();
}

// ---- pill button --------------------------------------------------------------

namespace {
// Space between the symbol, label and key cap.
constexpr qreal kPillGap = 5;
// Side of the square box the symbol is drawn in.
constexpr qreal kPillSymbol = 13;
} // namespace

// Width sums only the parts present, with one gap between each neighbouring pair, plus 14 of
// padding per side; height is fixed at 30. Example: a symbol and text 40 wide give 13 + 40 + 5 +
// 28 = 86.
QSizeF PillButtonStyle::sizeFor(const QString& text, const QString& symbol, const QString& keyCap) const
{
    const QFontMetricsF fm(uiFont(13, QFont::Medium));
    qreal w = 0;
    int parts = 0;
    if (!symbol.isEmpty()) {
        w += kPillSymbol;
        ++parts;
    }
    if (!text.isEmpty()) {
        w += std::ceil(fm.horizontalAdvance(text));
        ++parts;
    }
    if (!keyCap.isEmpty()) {
        w += kbdSize(keyCap).width();
        ++parts;
    }
    w += kPillGap * qMax(0, parts - 1);
    return QSizeF(w + 28, 30);
}

void PillButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& text, const Palette& palette,
                            bool pressed, bool enabled, const QString& symbol, const QString& keyCap) const
{
    // Drawn into a layer first so the fade applies to the button as one
    // picture, not to each overlapping part.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is at least 1×1 device pixel so an empty rect still yields a valid image.
    QImage layer((rect.size() * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QRectF r(QPointF(0, 0), rect.size());
        QColor label;
        // A primary button fills with the text colour and labels in the background colour.
        if (primary) {
            p.fillPath(capsule(r), palette.text);
            label = palette.bg;
        } else {
            p.fillPath(capsule(r), palette.fill());
            p.strokePath(capsule(inset(r, 0.5)), QPen(palette.fillEdge(), 1));
            label = palette.text;
        }
        const QFont font = uiFont(13, QFont::Medium);
        const QFontMetricsF fm(font);
        const QSizeF natural = sizeFor(text, symbol, keyCap);
        // Content is centred in the given width but starts at least 14 from the left;
        // natural.width() − 28 is the content width without padding, so a wider rect splits the
        // slack evenly.
        qreal x = r.left() + qMax<qreal>(14, (r.width() - (natural.width() - 28)) / 2);
        const qreal cy = r.center().y();
        if (!symbol.isEmpty()) {
            paintSymbol(p, QRectF(x, cy - kPillSymbol / 2, kPillSymbol, kPillSymbol), symbol, label);
            x += kPillSymbol + kPillGap;
        }
        if (!text.isEmpty()) {
            const qreal tw = std::ceil(fm.horizontalAdvance(text));
            p.setFont(font);
            p.setPen(label);
            // Each part advances x by its width plus the gap, in the same order sizeFor measures
            // them.
            p.drawText(QRectF(x, r.top(), tw, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
            x += tw + kPillGap;
        }
        if (!keyCap.isEmpty()) {
            const QSizeF ks = kbdSize(keyCap);
            paintKbd(p, QRectF(QPointF(x, cy - ks.height() / 2), ks), keyCap, palette);
        }
    }
    painter.save();
    // The button's opacity multiplies the painter's, so a painter already faded stays faded.
    painter.setOpacity(painter.opacity() * opacity(pressed, enabled));
    painter.drawImage(rect.topLeft(), layer);
    painter.restore();
}

// ---- glass --------------------------------------------------------------------

void paintGlass(QPainter& p, const QRectF& rect, qreal radius, const Palette& palette, bool translucent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = radius > 0 ? continuousRoundedRect(rect, radius) : [&] {
        QPainterPath r;
        r.addRect(rect);
        return r;
    }();
    // Translucent glass keeps 92% of the background's alpha.
    p.fillPath(shape, translucent ? withAlpha(palette.bg, 0.92) : palette.bg);
    // The edge is a 1-unit line on a half-unit inset with the radius reduced by the same half unit
    // and kept non-negative.
    const QPainterPath edge = radius > 0 ? continuousRoundedRect(inset(rect, 0.5), qMax<qreal>(0, radius - 0.5)) : [&] {
        QPainterPath r;
        r.addRect(inset(rect, 0.5));
        return r;
    }();
    p.strokePath(edge, QPen(palette.glassEdge(), 1));
    p.restore();
}

// ---- pulse clock ----------------------------------------------------------------

PulseClock& PulseClock::shared()
{
    // Created on first use and never deleted, so detach calls from widget destructors always reach
    // a live object.
    static PulseClock* clock = new PulseClock();
    return *clock;
}

void PulseClock::attach(QWidget* dot)
{
    // Null and already-registered widgets are ignored; the destroyed connection removes a widget
    // that dies without detaching.
    if (!dot || m_dots.count(dot))
        return;
    m_dots.insert(dot);
    connect(dot, &QObject::destroyed, this, [this, dot] { detach(dot); });
    update();
}

void PulseClock::detach(QWidget* dot)
{
    // erase returns 0 for a widget not in the set, so repeated detaches do nothing.
    if (m_dots.erase(dot) == 0)
        return;
    // Drops the destroyed connection made in attach for this clock.
    disconnect(dot, &QObject::destroyed, this, nullptr);
    update();
}

void PulseClock::update()
{
    FrameSource& frames = FrameSource::shared();
    // Keeps the frame subscription in step with the set: unsubscribes when the last dot leaves and
    // subscribes when the first arrives.
    if (m_dots.empty()) {
        if (m_frame)
            frames.unsubscribe(m_frame);
        m_frame = 0;
        return;
    }
    if (!m_frame) {
        // Each frame repaints every attached dot, then emits tick.
        m_frame = frames.subscribe(kFrame, [this] {
            for (QWidget* w : m_dots)
                w->update();
            emit tick();
        });
    } else {
        frames.setInterval(m_frame, kFrame); // follows a newly installed clock
    }
}

// ---- widgets ----------------------------------------------------------------------

StatusDot::StatusDot(const QString& status, qreal size, QWidget* parent)
    : QWidget(parent), m_status(status), m_size(size), m_bleed(bleedFor(size))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

StatusDot::~StatusDot()
{
    // Removes the dot from the clock's set as destruction starts; detach ignores a dot that was
    // never attached.
    PulseClock::shared().detach(this);
}

qreal StatusDot::bleedFor(qreal size)
{
    // The widest of the blocked glow (1.5 × 5) and the ring at full growth.
    return std::ceil(qMax(7.5, 0.55 * size + 3.15));
}

void StatusDot::setStatus(const QString& status)
{
    // An unchanged status returns early, skipping the clock sync and repaint.
    if (status == m_status)
        return;
    m_status = status;
    syncPulse();
    update();
}

void StatusDot::setDotSize(qreal size)
{
    m_size = size;
    // Recomputes the bleed from the new size, replacing any value set through setBleed.
    m_bleed = bleedFor(size);
    updateGeometry();
    update();
}

void StatusDot::setBleed(qreal bleed)
{
    m_bleed = qMax<qreal>(0, bleed);
    updateGeometry();
    update();
}

QSize StatusDot::sizeHint() const
{
    // Dot plus bleed on each side so the glow and ring are not clipped: size 8 with bleed 8 gives
    // 24.
    const int side = int(std::ceil(m_size + 2 * m_bleed));
    return QSize(side, side);
}

void StatusDot::syncPulse()
{
    // Only a visible dot in working status is attached, so hidden or still dots cost no frames.
    if (isVisible() && m_status == QLatin1String("working"))
        PulseClock::shared().attach(this);
    else
        PulseClock::shared().detach(this);
}

void StatusDot::showEvent(QShowEvent*)
{
    syncPulse();
}

void StatusDot::hideEvent(QHideEvent*)
{
    // Hidden dots leave the clock whatever their status; showing them again runs syncPulse.
    PulseClock::shared().detach(this);
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPointF c = QRectF(rect()).center();
    // The dot is centred in the widget with the rest as margin; the shared clock supplies the
    // pulse phase.
    paintStatusDot(p, QRectF(c.x() - m_size / 2, c.y() - m_size / 2, m_size, m_size), m_status, currentPalette(),
                   Clock::shared().now());
}

KindTile::KindTile(const QString& kind, qreal size, bool tarn, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_size(size), m_tarn(tarn)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KindTile::setKind(const QString& kind)
{
    // No geometry update, as the hint does not depend on kind.
    m_kind = kind;
    update();
}

void KindTile::setTarn(bool tarn)
{
    m_tarn = tarn;
    updateGeometry();
    update();
}

QSize KindTile::sizeHint() const
{
    if (!m_tarn)
        return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
    // With the badge the hint grows to the 1.14 × 1.12 extent that tarnBadgeRect reaches.
    return QSize(int(std::ceil(1.14 * m_size)), int(std::ceil(1.12 * m_size)));
}

QString KindTile::tipAt(const QPointF& pos) const
{
    // Text only where the badge is shown and contains pos; empty elsewhere.
    return m_tarn && badgeRect().contains(pos) ? QStringLiteral("Running in tarn") : QString();
}

bool KindTile::event(QEvent* e)
{
    // Only the hanging badge explains itself.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = tipAt(help->pos());
        if (!tip.isEmpty())
            QToolTip::showText(help->globalPos(), tip, this);
        else
            QToolTip::hideText();
        // Both branches report the tooltip event handled, so the base class never shows its own.
        return true;
    }
    return QWidget::event(e);
}

void KindTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The tile sits in the top-left size×size square, leaving the extra hint area to the badge
    // overhang.
    paintKindTile(p, QRectF(0, 0, m_size, m_size), m_kind, m_tarn, currentPalette());
}

TarnBadge::TarnBadge(qreal size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(QStringLiteral("Running in tarn"));
}

QSize TarnBadge::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void TarnBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintTarnBadge(p, rect(), currentPalette());
}

MachineIcon::MachineIcon(const QString& os, QWidget* parent) : QWidget(parent), m_os(os)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MachineIcon::setOs(const QString& os)
{
    m_os = os;
    update();
}

QSize MachineIcon::sizeHint() const
{
    // Fixed 16×16, a little larger than the 13-unit symbol box centred inside it.
    return QSize(16, 16);
}

void MachineIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintMachineIcon(p, rect(), m_os, currentPalette());
}

CleatMark::CleatMark(qreal size, bool mono, QWidget* parent) : QWidget(parent), m_size(size), m_mono(mono)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize CleatMark::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void CleatMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCleatMark(p, rect(), m_mono, currentPalette());
}

LogoMark::LogoMark(qreal size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize LogoMark::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void LogoMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintLogoMark(p, rect(), currentPalette());
}

Kbd::Kbd(const QString& key, QWidget* parent) : QWidget(parent), m_key(key)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The key text doubles as the accessible name, kept in step by setKey.
    setAccessibleName(key);
}

void Kbd::setKey(const QString& key)
{
    m_key = key;
    setAccessibleName(key);
    updateGeometry();
    update();
}

QSize Kbd::sizeHint() const
{
    return kbdSize(m_key).toSize();
}

void Kbd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintKbd(p, rect(), m_key, currentPalette());
}

namespace {
bool& compositingFlag()
{
    // Process-wide default, on until setCompositing changes it.
    static bool on = true;
    return on;
}
} // namespace

// Each Glass reads the flag once at construction; later setCompositing calls leave existing
// widgets alone, and setTranslucent changes a single one.
Glass::Glass(qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius), m_translucent(compositingFlag())
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void Glass::setTranslucent(bool on)
{
    m_translucent = on;
    update();
}

void Glass::setCompositing(bool available)
{
    compositingFlag() = available;
}

bool Glass::compositing()
{
    return compositingFlag();
}

void Glass::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintGlass(p, rect(), m_radius, currentPalette(), m_translucent);
}

} // namespace halyard
