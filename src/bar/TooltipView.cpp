/*
 * Measures and paints the tooltip card from the constants in barstyle::kTooltipCard. layout()
 * works out the title, the optional detail and the key caps, and from them the card size. size()
 * and paint() both call layout(), so the measured and the painted card always agree. paint draws
 * the shadows, fill, optional sheen, clipped border, texts and caps, in that order. TooltipView
 * holds one TipContent and uses TooltipCard for both its size hint and its painting, and it
 * mirrors the texts into its accessible name and description.
 */
#include "bar/TooltipView.h"

#include "bar/TooltipStyle.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace halyard {

namespace {

const barstyle::TooltipCard& kSt = barstyle::kTooltipCard;

QFont fontOf(const barstyle::Type& t) { return uiFont(t.size, t.weight); }

// Paddings start at the plain values; layout() swaps vertical for a tip with a detail line and
// trailing for a tip with keys.
struct Layout {
    double leading = kSt.leading, trailing = kSt.trailing, vertical = kSt.vertical;
    QSizeF title, detail, keys;
    QList<double> keyWidths;
    QSizeF card;
};

Layout layout(const TipContent& tip)
{
    const barstyle::KeyCap& caps = kSt.keys;
    Layout l;
    const QFontMetricsF tm(fontOf(kSt.title));
    l.title = QSizeF(tm.horizontalAdvance(tip.text), tm.height());
    if (tip.detail) {
        const QFontMetricsF dm(fontOf(kSt.detail));
        l.detail = QSizeF(dm.horizontalAdvance(*tip.detail), dm.height());
        l.vertical = kSt.verticalDetail;
    }
    if (!tip.keys.isEmpty()) {
        const QFontMetricsF km(fontOf(caps.type));
        double w = caps.lead;
        for (const QString& k : tip.keys) {
            // Each cap is at least caps.min wide. For example, a key name 7 wide gives max(18, 7 +
            // 2·4.5) = 18.
            const double kw = std::max(caps.min, km.horizontalAdvance(k) + 2 * caps.pad);
            l.keyWidths.append(kw);
            w += kw;
        }
        // Spacing goes only between caps, hence n − 1; the enclosing check keeps n at one or more.
        w += caps.spacing * double(tip.keys.size() - 1);
        l.keys = QSizeF(w, std::max(caps.min, km.height()));
        l.trailing = kSt.trailingKeys;
    }
    const double columnW = std::max(l.title.width(), l.detail.width());
    const double columnH = l.title.height() + (tip.detail ? kSt.lineSpacing + l.detail.height() : 0);
    double w = l.leading + columnW + l.trailing;
    if (!tip.keys.isEmpty())
        w += kSt.columnSpacing + l.keys.width();
    // The caps are not stacked with the text column, so the taller of the two sets the height.
    const double h = 2 * l.vertical + std::max(columnH, l.keys.height());
    l.card = QSizeF(w, h);
    return l;
}

void paintShadow(QPainter& p, const QRectF& rect, const barstyle::Shadow& shadow, const Palette& pal)
{
    const QColor colour = shadow.colour(pal);
    // A blur of 12 gives 6 layers and a blur of 1.5 gives the minimum of 2. The colour's alpha is
    // split over the layers, so they overlap toward the full alpha near the card.
    const int steps = std::max(2, int(std::ceil(shadow.blur / 2)));
    const double alpha = colour.alphaF() / steps;
    const double dy = shadow.dy;
    // Layers go from widest to narrowest. Layer i grows the rect by blur·i/steps, shifts it down
    // by dy, and widens the corner radius by half the growth.
    for (int i = steps; i >= 1; --i) {
        const double grow = shadow.blur * i / steps;
        QColor c = colour;
        c.setAlphaF(alpha);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(rect.adjusted(-grow / 2, -grow / 2 + dy, grow / 2, grow / 2 + dy), kSt.radius + grow / 2,
                          kSt.radius + grow / 2);
    }
}

} // namespace

QSizeF TooltipCard::size(const TipContent& tip)
{
    return layout(tip).card;
}

void TooltipCard::paint(QPainter& p, const QRectF& rect, const TipContent& tip, const Palette& pal, bool translucent)
{
    const Layout l = layout(tip);
    const barstyle::KeyCap& caps = kSt.keys;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (const barstyle::Shadow& shadow : kSt.shadows)
        paintShadow(p, rect, shadow, pal);

    QPainterPath shape;
    shape.addRoundedRect(rect, kSt.radius, kSt.radius);
    QColor fill = kSt.fill(pal);
    // A translucent card uses the style's partial alpha, 0.88; otherwise it is opaque.
    fill.setAlphaF(translucent ? kSt.translucentAlpha : 1.0);
    p.fillPath(shape, fill);
    if (const QColor top = kSt.sheen(pal); top.isValid()) {
        QColor clear = top;
        clear.setAlpha(0);
        QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
        sheen.setColorAt(0, top);
        sheen.setColorAt(1, clear);
        p.fillPath(shape, sheen);
    }
    // The clip stays in force until restore, so the texts and caps drawn later are clipped to the
    // card's shape as well.
    p.setClipPath(shape);
    p.setPen(QPen(kSt.border(pal), 1)); // a 0.5-point inner border once clipped
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect, kSt.radius, kSt.radius);

    // This repeats layout()'s column height so the text column can be centred inside the vertical
    // padding.
    const double columnH = l.title.height() + (tip.detail ? kSt.lineSpacing + l.detail.height() : 0);
    const double contentH = rect.height() - 2 * l.vertical;
    double y = rect.top() + l.vertical + (contentH - columnH) / 2;
    const double x = rect.left() + l.leading;
    p.setFont(fontOf(kSt.title));
    p.setPen(kSt.titleColour(pal));
    // The extra unit of width leaves slack around the measured advance.
    p.drawText(QRectF(x, y, l.title.width() + 1, l.title.height()), Qt::AlignLeft | Qt::AlignVCenter, tip.text);
    if (tip.detail) {
        y += l.title.height() + kSt.lineSpacing;
        p.setFont(fontOf(kSt.detail));
        p.setPen(kSt.detailColour(pal));
        p.drawText(QRectF(x, y, l.detail.width() + 1, l.detail.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   *tip.detail);
    }
    if (!tip.keys.isEmpty()) {
        // keys.width() includes caps.lead, so the first cap starts lead past the left edge of the
        // key block, which is right-aligned against the trailing padding.
        double kx = rect.right() - l.trailing - l.keys.width() + caps.lead;
        // Caps are centred on the whole card height, not on the padded area.
        const double ky = rect.top() + (rect.height() - caps.min) / 2;
        // The outline is inset by half its pen width, so the stroke stays inside the cap's rect.
        const qreal in = caps.border / 2;
        p.setFont(fontOf(caps.type));
        for (int i = 0; i < tip.keys.size(); ++i) {
            const QRectF cap(kx, ky, l.keyWidths[i], caps.min);
            p.setPen(QPen(caps.edge(pal), caps.border));
            p.setBrush(caps.fill(pal));
            p.drawRoundedRect(cap.adjusted(in, in, -in, -in), caps.radius, caps.radius);
            p.setPen(caps.text(pal));
            p.drawText(cap, Qt::AlignCenter, tip.keys[i]);
            kx += l.keyWidths[i] + caps.spacing;
        }
    }
    p.restore();
}

TooltipView::TooltipView(const TipContent& tip, bool translucent, QWidget* parent)
    : QWidget(parent), m_tip(tip), m_translucent(translucent)
{
    // A transparent background lets the rounded corners show what is behind the widget.
    setAttribute(Qt::WA_TranslucentBackground);
    nameForScreenReaders();
}

void TooltipView::nameForScreenReaders()
{
    // Painted text says nothing to a screen reader unless it is named.
    setAccessibleName(m_tip.text);
    setAccessibleDescription(m_tip.detail.value_or(QString()));
}

void TooltipView::setTip(const TipContent& tip)
{
    // An equal tip returns early, so there is no new geometry and no repaint.
    if (tip == m_tip)
        return;
    m_tip = tip;
    nameForScreenReaders();
    // The size hint depends on the tip, so the layout is told to ask for it again.
    updateGeometry();
    update();
}

QSize TooltipView::sizeHint() const
{
    const QSizeF s = TooltipCard::size(m_tip);
    // Rounding up keeps the integer size from cutting off a fractional card.
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void TooltipView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QSizeF s = TooltipCard::size(m_tip);
    // The card is painted at its own computed size from the origin, not stretched to the widget's
    // rect.
    TooltipCard::paint(p, QRectF(QPointF(0, 0), s), m_tip, currentPalette(), m_translucent);
}

} // namespace halyard
