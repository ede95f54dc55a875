/*
 * Paints the small status and control visuals with QPainter: a status dot that pulses while
 * working, an 18-point status picture turned into a two-resolution icon, keycap chips, pill
 * buttons and a glass panel background. The functions that draw onto a caller's painter save and
 * restore it, so the caller's pen, brush and render hints survive. The pill button measures its
 * content with sizeFor and reuses kbdSize and paintKbd for its keycap, so its width and its layout
 * stay in step. Status strings are compared literally, and any status other than the ones tested
 * falls through to the plain colours.
 */
#include "style/Marks.h"
#include "style/MarkDrawing.h"

#include "style/Fonts.h"
#include "style/Symbols.h"

#include <QIcon>
#include <QPixmap>

#include <cmath>

namespace halyard {

using namespace markdraw;

// ---- marks ------------------------------------------------------------------

PulseRing pulseRingAt(double now)
{
    // Phase in [0, 1) repeating every 1.4 units of `now`.
    const double p = std::fmod(now, 1.4) / 1.4;
    // std::fmod keeps the sign of `now`, so a negative time gives a negative fraction; adding 1
    // wraps it back into [0, 1).
    const double pp = p < 0 ? p + 1 : p;
    // Quadratic ease-out: the ring grows fast and then slows. At pp = 0.5, e = 0.75, which gives a
    // scale of 1.825 and an opacity of 0.125.
    const double e = 1 - (1 - pp) * (1 - pp);
    // The scale runs from 1 to 2.1 and the opacity from 0.5 to 0 over each cycle.
    return {1 + 1.1 * e, 0.5 * (1 - e)};
}

void paintStatusDot(QPainter& p, const QRectF& dot, const QString& status, const Palette& palette, double now)
{
    // A non-square rect still yields a round dot, sized by its shorter side.
    const QRectF sq = centredSquare(dot);
    const QColor c = statusColor(palette, status);
    const QPainterPath disc = circle(sq.center(), sq.width());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Idle dots have no glow; blocked gets the wider blur radius of 5 and every other status gets
    // 3.
    if (status != QLatin1String("idle"))
        paintShadow(p, disc, withAlpha(c, 0.7), status == QLatin1String("blocked") ? 5 : 3);
    p.fillPath(disc, c);
    // Only "working" draws the ring. The ring's radius is half the dot's width times the scale, so
    // at full growth it reaches 1.05 × the dot's width, and its pen thickens with it.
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


QImage statusPicture(const QString& status, const Palette& palette, qreal dpr, QColor panelText, QColor halo)
{
    // An invalid text colour falls back to the palette's text colour.
    if (!panelText.isValid())
        panelText = palette.text;
    const bool offline = status == QLatin1String("offline");
    QColor accent;
    // Only "blocked" and "done" get an accent; for other statuses `accent` stays invalid and every
    // dot uses `base`.
    if (status == QLatin1String("blocked"))
        accent = palette.blocked;
    else if (status == QLatin1String("done"))
        accent = palette.done;
    QColor base = panelText;
    if (offline)
        base.setAlphaF(0.45f); // the last state, not a live one

    // 18 logical pixels, rounded up to whole device pixels: 36 at dpr 2, 27 at dpr 1.5.
    const int px = int(std::ceil(18 * dpr));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring is centred on (9, 9) with radius 5.5, the same radius dotAt uses, so the three dots
    // sit on the ring line.
    const QRectF ring(3.5, 3.5, 11, 11);
    const bool blocked = status == QLatin1String("blocked");
    // Angles are in y-down coordinates: -90 is the top dot (9, 3.5), 150 is lower left (≈4.24,
    // 11.75) and 30 is lower right (≈13.76, 11.75). Blocked colours the lower-left dot and done
    // colours the lower-right one.
    const std::array<std::pair<qreal, QColor>, 3> dots = {{
        {-90, base},
        {150, blocked ? accent : base},
        {30, accent.isValid() && !blocked ? accent : base},
    }};
    const auto dotAt = [](qreal deg) {
        const qreal a = qDegreesToRadians(deg);
        return QPointF(9 + 5.5 * std::cos(a), 9 + 5.5 * std::sin(a));
    };
    p.setBrush(Qt::NoBrush);
    // The halo is drawn first as a wider ring and larger dots, so it shows as an outline around
    // the marks painted over it.
    if (halo.isValid()) {
        constexpr qreal kHalo = 0.9;
        p.setPen(QPen(halo, 1.5 + 2 * kHalo));
        p.drawEllipse(ring);
        for (const auto& dot : dots)
            p.fillPath(circle(dotAt(dot.first), 4.2 + kHalo), halo);
    }
    // Offline draws the ring in the danger colour while its dots stay in the faded base.
    p.setPen(QPen(offline ? palette.danger : base, 1.5));
    p.drawEllipse(ring);
    for (const auto& [deg, colour] : dots)
        p.fillPath(circle(dotAt(deg), 4.2), colour);
    p.end();
    return img;
}

QIcon statusIcon(const QString& status, const Palette& palette, QColor panelText)
{
    QIcon icon;
    // Pictures at dpr 1 and 2 let QIcon pick the sharper pixmap on high-density screens. No halo
    // is passed, so the halo argument takes its default.
    icon.addPixmap(QPixmap::fromImage(statusPicture(status, palette, 1, panelText)));
    icon.addPixmap(QPixmap::fromImage(statusPicture(status, palette, 2, panelText)));
    return icon;
}

QSizeF kbdSize(const QString& key)
{
    const QFontMetricsF fm(uiFont(10.5, QFont::Medium));
    // The width is the text advance plus 10 of padding, with a minimum of 18; the height is at
    // least 17. A key that is 7 wide gives 17, so the chip is 18.
    return QSizeF(qMax<qreal>(18, std::ceil(fm.horizontalAdvance(key)) + 10), qMax<qreal>(17, std::ceil(fm.height())));
}

void paintKbd(QPainter& p, const QRectF& rect, const QString& key, const Palette& palette)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is inset half a pixel so its 1-pixel stroke falls inside the fill. Its radius is
    // 4.5 against the fill's 5, so the two stay concentric.
    const QPainterPath shape = continuousRoundedRect(inset(rect, 0.5), 4.5);
    p.fillPath(continuousRoundedRect(rect, 5), palette.fill());
    p.strokePath(shape, QPen(palette.fillEdge(), 1));
    fillText(p, rect, key, uiFont(10.5, QFont::Medium), palette.text2);
    p.restore();
}

// ---- pill button --------------------------------------------------------------

namespace {
// Space between any two present parts: symbol, text and keycap.
constexpr qreal kPillGap = 5;
// Side of the square the symbol is drawn in.
constexpr qreal kPillSymbol = 13;
} // namespace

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
    // Gaps fall only between parts that are present: three parts give 2 gaps, or 10.
    w += kPillGap * qMax(0, parts - 1);
    // 14 of padding on each side and a fixed height of 30. For example, a symbol plus text 40 wide
    // gives 13 + 40 + 5 + 28 = 86.
    return QSizeF(w + 28, 30);
}

void PillButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& text, const Palette& palette,
                            bool pressed, bool enabled, const QString& symbol, const QString& keyCap) const
{
    // Drawn into a layer first so the fade applies to the button as one
    // picture, not to each overlapping part.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is at least 1×1, so an empty rect does not produce a null image.
    QImage layer((rect.size() * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QRectF r(QPointF(0, 0), rect.size());
        QColor label;
        // Primary pills invert the colours: a text-coloured fill with the background colour for
        // the label. Other pills use the fill colour with an edge stroke.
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
        // The content is centred in the rect, but never starts closer than 14 to the left edge, so
        // a pill narrower than its natural size overflows to the right. Content 58 wide in a rect
        // 120 wide starts at x = 31.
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
            p.drawText(QRectF(x, r.top(), tw, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
            x += tw + kPillGap;
        }
        if (!keyCap.isEmpty()) {
            const QSizeF ks = kbdSize(keyCap);
            paintKbd(p, QRectF(QPointF(x, cy - ks.height() / 2), ks), keyCap, palette);
        }
    }
    painter.save();
    // The button's opacity multiplies whatever opacity the painter already has, so the layer fades
    // with its surroundings.
    painter.setOpacity(painter.opacity() * opacity(pressed, enabled));
    painter.drawImage(rect.topLeft(), layer);
    painter.restore();
}

// ---- glass --------------------------------------------------------------------

void paintGlass(QPainter& p, const QRectF& rect, qreal radius, const Palette& palette, bool translucent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A radius of 0 or less gives a square-cornered panel.
    const QPainterPath shape = radius > 0 ? continuousRoundedRect(rect, radius) : [&] {
        QPainterPath r;
        r.addRect(rect);
        return r;
    }();
    // The translucent panel keeps 92% of the background alpha.
    p.fillPath(shape, translucent ? withAlpha(palette.bg, 0.92) : palette.bg);
    // The edge is inset half a pixel with its radius reduced by the same amount, so the stroke
    // follows the inside of the fill.
    const QPainterPath edge = radius > 0 ? continuousRoundedRect(inset(rect, 0.5), qMax<qreal>(0, radius - 0.5)) : [&] {
        QPainterPath r;
        r.addRect(inset(rect, 0.5));
        return r;
    }();
    p.strokePath(edge, QPen(palette.glassEdge(), 1));
    p.restore();
}

} // namespace halyard
