/*
 * Builds the vector marks for agent kinds and the app's own logo, and paints them with QPainter.
 * SvgPathReader turns SVG path data into a QPainterPath once, cached by openAIUnitPath; the other
 * marks are built on small grids scaled from the smaller side of the target rectangle and centred
 * in it. paintKindTile picks a backing and a mark by kind string and may overlay the badge placed
 * by tarnBadgeRect. paintLogoMark draws a dark tile and then paintCleatMark with a dark palette.
 * The painting functions that set render hints bracket them with save and restore.
 */
#include "style/Marks.h"
#include "style/MarkDrawing.h"

#include "style/Fonts.h"
#include "style/Symbols.h"

#include <QtMath>

#include <cmath>

namespace halyard {

using namespace markdraw;

namespace {

// Parses the path data of an SVG outline into a QPainterPath of lines and
// cubics (arcs are split into cubics of at most 90°).
class SvgPathReader {
public:
    // Only the pointer is kept; the text must stay alive and NUL-terminated while read() walks it
    // to the terminating zero.
    explicit SvgPathReader(const char* d) : m_d(d) {}

    QPainterPath read()
    {
        char cmd = 0;
        // When the next character is not a letter, the previous command applies again, so several
        // argument groups after one letter repeat that command; before any letter, cmd is 0 and
        // the default case skips one character.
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
    qreal num()
    {
        skipSpace();
        char* end = nullptr;
        // strtod stops at the first character that cannot continue the number, so packed forms
        // such as ".5.3" or "1-2" read as two numbers.
        const qreal v = std::strtod(m_d, &end);
        m_d = end;
        return v;
    }
    bool flag()
    {
        skipSpace();
        // Exactly one character is consumed, so packed flags such as "0 11.2" read as large 0,
        // sweep 1 and then the number 1.2.
        return *m_d++ == '1';
    }

    void apply(char cmd)
    {
        // Lower-case commands are relative to the current point, upper-case ones to the origin.
        const bool rel = std::islower(static_cast<unsigned char>(cmd));
        const QPointF base = rel ? m_cur : QPointF();
        switch (std::tolower(static_cast<unsigned char>(cmd))) {
        case 'm': {
            const qreal x = num(), y = num();
            m_cur = base + QPointF(x, y);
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
        // h and v change one coordinate and keep the other, relative or absolute by the same rule
        // as base.
        case 'h': m_cur.setX((rel ? m_cur.x() : 0) + num()); m_path.lineTo(m_cur); break;
        case 'v': m_cur.setY((rel ? m_cur.y() : 0) + num()); m_path.lineTo(m_cur); break;
        case 'c': {
            std::array<qreal, 6> v;
            for (auto& x : v)
                x = num();
            // Both control points and the end are offset by the same base, the point before the
            // curve, as relative cubics require.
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
            m_path.closeSubpath();
            // Closing returns the current point to the last moveto, so a following relative
            // command starts there.
            m_cur = m_start;
            break;
        default:
            // Any other letter or stray character is stepped over one character at a time.
            ++m_d;
        }
    }

    // Endpoint to centre parameterisation (SVG implementation notes, F.6.5).
    void arc(qreal rx, qreal ry, qreal rotDeg, bool large, bool sweep, const QPointF& end)
    {
        const QPointF p0 = m_cur;
        // An arc ending at its own start draws nothing; a zero radius below becomes a straight
        // line.
        if (p0 == end)
            return;
        rx = std::abs(rx);
        ry = std::abs(ry);
        if (rx == 0 || ry == 0) {
            m_path.lineTo(end);
            m_cur = end;
            return;
        }
        const qreal phi = qDegreesToRadians(rotDeg), cp = std::cos(phi), sp = std::sin(phi);
        const qreal dx = (p0.x() - end.x()) / 2, dy = (p0.y() - end.y()) / 2;
        // Half the chord, rotated into the ellipse's own axes.
        const qreal x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
        const qreal lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
        // lambda above 1 means the radii cannot span both end points; scaling both by its square
        // root makes the ellipse just fit, centred on the chord.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        qreal num2 = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
        const qreal den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        // qMax stops a tiny negative from rounding, which can occur once the radii were scaled to
        // fit exactly, from reaching the square root.
        qreal k = std::sqrt(qMax<qreal>(0, num2 / den));
        // Flipping k picks the other of the two possible centres; equal large-arc and sweep flags
        // take the negative one.
        if (large == sweep)
            k = -k;
        const qreal cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
        const qreal cx = cp * cx1 - sp * cy1 + (p0.x() + end.x()) / 2;
        const qreal cy = sp * cx1 + cp * cy1 + (p0.y() + end.y()) / 2;
        auto angle = [](qreal ux, qreal uy, qreal vx, qreal vy) {
            return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        };
        const qreal t1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
        // t1 is the start angle on the unit ellipse and dt the angle swept from the start point to
        // the end point.
        qreal dt = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
        // The sweep flag fixes the direction: false forces dt negative and true forces it
        // positive, by adding or removing a full turn.
        if (!sweep && dt > 0)
            dt -= 2 * M_PI;
        else if (sweep && dt < 0)
            dt += 2 * M_PI;
        // Each cubic spans at most a quarter turn, and the small epsilon keeps an exact quarter
        // turn in one segment; a 135° sweep becomes two segments of 67.5°.
        const int segments = int(std::ceil(std::abs(dt) / (M_PI / 2) - 1e-9));
        const qreal step = dt / segments;
        // kappa sets how far the control points lie along the tangents; for a quarter turn it is
        // 4/3 · tan(π/8), about 0.552.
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
            // The final segment ends on the given end point rather than a recomputed one, so
            // rounding leaves no gap before the next command.
            const QPointF a = point(t), b = (i == segments - 1) ? end : point(tn);
            m_path.cubicTo(a + kappa * deriv(t), b - kappa * deriv(tn), b);
            t = tn;
        }
        m_cur = end;
    }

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

const QPainterPath& openAIUnitPath()
{
    // Parsed once on first use and kept for the program's life; odd-even filling turns the nested
    // outlines into holes.
    static const QPainterPath path = [] {
        QPainterPath p = SvgPathReader(kOpenAIOutline).read();
        p.setFillRule(Qt::OddEvenFill);
        return p;
    }();
    return path;
}

} // namespace

QPainterPath claudeMascotPath(const QRectF& rect)
{
    // u splits the smaller side into 24 units and o is the corner of a 24 × 24 grid centred in
    // rect; a 48 × 30 rect gives u = 1.25.
    const qreal u = qMin(rect.width(), rect.height()) / 24;
    const QPointF o = rect.center() - QPointF(12 * u, 12 * u);
    QPainterPath p;
    // Odd-even filling cuts the two small rectangles that lie inside the first one out as holes;
    // the side and lower rectangles only touch it and stay filled.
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
    // 0.587 of the side spread over four grid units, rounded by roundToHalf and never below 1; a
    // side of 20 gives 2.935 before rounding.
    return qMax<qreal>(1, roundToHalf(0.587 * minSide / 4));
}

QPainterPath piMarkPath(const QRectF& rect)
{
    const qreal u = piUnit(qMin(rect.width(), rect.height()));
    // The mark sits on a 4 × 4 grid of u centred in rect.
    const QPointF o = rect.center() - QPointF(2 * u, 2 * u);
    auto poly = [&](std::initializer_list<QPointF> pts) {
        QPolygonF poly;
        for (const QPointF& q : pts)
            poly << o + q * u;
        return poly;
    };
    QPainterPath p;
    // Nonzero winding keeps shared edges and any overlap of the three pieces filled, where
    // odd-even could cut them open.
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
    // 9 percent of the tile size, rounded by roundToHalf and at least 1.
    return qMax<qreal>(1, roundToHalf(0.09 * size));
}

QPainterPath grokMarkPath(const QRectF& rect)
{
    // The ring's radius is 0.27 of the smaller side, centred in rect.
    const qreal r = 0.27 * qMin(rect.width(), rect.height());
    const QPointF c = rect.center();
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath p;
    // Qt's angles turn the other way: −20° down-positive is 20° here.
    p.arcMoveTo(box, 20);
    // Going 310° clockwise from 20° ends at 70°, leaving a 50° gap in the upper right where the
    // diagonal leaves the ring.
    p.arcTo(box, 20, -310);
    // The stroke starts inside the ring at the lower left and ends 1.3 r out on both axes, past
    // the ring.
    p.moveTo(c + QPointF(-0.5 * r, 0.5 * r));
    p.lineTo(c + QPointF(1.3 * r, -1.3 * r));
    return p;
}

QPainterPath hornCurlPath(const QRectF& rect)
{
    const qreal R = 0.5 * qMin(rect.width(), rect.height());
    const QPointF c = rect.center();
    QPainterPath p;
    // 70 points with f from 0 to exactly 1 sweep 414°, from -153° to 261°, while the radius falls
    // linearly from R to 0.2 R, tracing an inward spiral a little over one turn.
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
    // k fits the longer side of the parsed outline's bounds to the square.
    const qreal k = square.width() / qMax(b.width(), b.height());
    QTransform t;
    // The three transforms act on points last to first: centre the outline on the origin, scale it
    // by k, then move it to the square's centre.
    t.translate(square.center().x(), square.center().y());
    t.scale(k, k);
    t.translate(-b.center().x(), -b.center().y());
    QPainterPath p = t.map(unit);
    // Odd-even filling is set on the mapped path so the cut-outs stay holes.
    p.setFillRule(Qt::OddEvenFill);
    return p;
}


// ---- kind tiles and logos ------------------------------------------------------

void paintTarnBadge(QPainter& p, const QRectF& rect, const Palette& palette)
{
    const QRectF sq = centredSquare(rect);
    const qreal s = sq.width();
    // a is the width of the outer ring, 10 percent of the side rounded and at least 1; the inner
    // disc is 2a smaller and the spiral sits a further 0.16 of the side inside.
    const qreal a = qMax<qreal>(1, std::round(0.1 * s));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(circle(sq.center(), s), palette.bg);
    p.fillPath(circle(sq.center(), s - 2 * a), QColor::fromRgbF(0.22f, 0.235f, 0.255f));
    // The spiral's pen is 14 percent of the side, rounded by roundToHalf and at least 1, with
    // round ends.
    QPen pen(grey(0.88), qMax<qreal>(1, roundToHalf(0.14 * s)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.strokePath(hornCurlPath(inset(sq, a + 0.16 * s)), pen);
    p.restore();
}

void paintKindTile(QPainter& p, const QRectF& tileRect, const QString& kind, bool tarn, const Palette& palette)
{
    const QRectF tile = centredSquare(tileRect);
    const qreal size = tile.width();
    const QColor white(255, 255, 255);
    // The backing fills the whole tile with a continuous rounded square whose radius is the given
    // fraction of its size.
    auto backing = [&](qreal radiusFactor, const QColor& fill) {
        p.fillPath(continuousRoundedRect(tile, radiusFactor * size), fill);
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Kinds are compared exactly and with case; this first branch draws its mark with no backing.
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
    // The badge is painted after the mark, so it covers it where they meet.
    if (tarn)
        paintTarnBadge(p, tarnBadgeRect(tile), palette);
    p.restore();
}

QRectF tarnBadgeRect(const QRectF& tile)
{
    const qreal size = tile.width();
    // The badge square is 0.56 of the tile and overhangs its lower right: a tile at (0, 0) of size
    // 20 gives (11.6, 11.2) sized 11.2, ending at 22.8 across.
    return QRectF(tile.left() + 0.58 * size, tile.top() + 0.56 * size, 0.56 * size, 0.56 * size);
}

QString machineSymbol(const QString& os)
{
    // Only the exact text "darwin" gets the laptop symbol; every other value, including empty,
    // gets the server rack.
    return os == QLatin1String("darwin") ? QStringLiteral("laptopcomputer") : QStringLiteral("server.rack");
}

void paintMachineIcon(QPainter& p, const QRectF& rect, const QString& os, const Palette& palette)
{
    // An 11-point symbol: the icon set draws a little inside its box.
    const qreal box = 13;
    // The box is a fixed 13 points centred in rect, whatever rect's size.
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
    // The ring's pen is 7.5 percent of the size but never thinner than 1.2.
    p.setPen(QPen(palette.text, qMax(0.075 * size, 1.2)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 0.36 * size, 0.36 * size);
    const qreal d = 0.2 * size;
    const std::array<std::pair<qreal, QColor>, 3> dots = {{
        {-90, palette.working}, {150, palette.blocked}, {30, palette.done},
    }};
    // Angles are measured with y pointing down, so -90° is the top, 30° the lower right and 150°
    // the lower left; each dot is centred on the ring itself.
    for (const auto& [deg, colour] : dots) {
        const qreal a = qDegreesToRadians(deg);
        const QPainterPath dot = circle(c + QPointF(std::cos(a), std::sin(a)) * 0.36 * size, d);
        // Mono draws every dot in the text colour with no glow; otherwise each dot gets a shadow
        // of its own colour first.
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
    // The gradient runs from the top edge to the vertical middle, and the lower half keeps the end
    // colour through Qt's default pad spread.
    QLinearGradient g(sq.topLeft(), QPointF(sq.left(), sq.center().y()));
    g.setColorAt(0, QColor::fromRgbF(0.1f, 0.14f, 0.36f));
    g.setColorAt(1, QColor::fromRgbF(0.04f, 0.04f, 0.05f));
    p.fillPath(continuousRoundedRect(sq, 0.24 * size), g);
    const QColor line = palette.isDark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 31);
    // A 0.5 wide line inset by 0.25, with its radius reduced to match, sits entirely inside the
    // tile's edge.
    p.strokePath(continuousRoundedRect(inset(sq, 0.25), 0.24 * size - 0.25), QPen(line, 0.5));
    // The mark takes 78 percent of the tile, centred on it.
    const qreal m = 0.78 * size;
    // The backing is always dark, so the mark takes dark colours on it.
    paintCleatMark(p, QRectF(sq.center() - QPointF(m / 2, m / 2), QSizeF(m, m)), false, darkPalette(palette));
    p.restore();
}

} // namespace halyard
