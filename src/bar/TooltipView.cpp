#include "bar/TooltipView.h"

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

constexpr double kRadius = 10;
constexpr double kColumnSpacing = 9;
constexpr double kLineSpacing = 1.5;
constexpr double kKeySpacing = 3;
constexpr double kKeyPad = 4.5;
constexpr double kKeyMin = 18;
constexpr double kKeyRadius = 4.5;

QFont titleFont() { return uiFont(13, QFont::DemiBold); }
QFont detailFont() { return uiFont(11.5); }
QFont keyFont() { return uiFont(10.5, QFont::Medium); }

struct Layout {
    double leading = 11, trailing = 11, vertical = 7;
    QSizeF title, detail, keys;
    QList<double> keyWidths;
    QSizeF card;
};

Layout layout(const TipContent& tip)
{
    Layout l;
    const QFontMetricsF tm(titleFont());
    l.title = QSizeF(tm.horizontalAdvance(tip.text), tm.height());
    if (tip.detail) {
        const QFontMetricsF dm(detailFont());
        l.detail = QSizeF(dm.horizontalAdvance(*tip.detail), dm.height());
        l.vertical = 6.5;
    }
    if (!tip.keys.isEmpty()) {
        const QFontMetricsF km(keyFont());
        double w = 1; // leading padding before the caps
        for (const QString& k : tip.keys) {
            const double kw = std::max(kKeyMin, km.horizontalAdvance(k) + 2 * kKeyPad);
            l.keyWidths.append(kw);
            w += kw;
        }
        w += kKeySpacing * double(tip.keys.size() - 1);
        l.keys = QSizeF(w, std::max(kKeyMin, km.height()));
        l.trailing = 7;
    }
    const double columnW = std::max(l.title.width(), l.detail.width());
    const double columnH = l.title.height() + (tip.detail ? kLineSpacing + l.detail.height() : 0);
    double w = l.leading + columnW + l.trailing;
    if (!tip.keys.isEmpty())
        w += kColumnSpacing + l.keys.width();
    const double h = 2 * l.vertical + std::max(columnH, l.keys.height());
    l.card = QSizeF(w, h);
    return l;
}

void paintShadow(QPainter& p, const QRectF& rect, double radius, double dy, QColor colour)
{
    // A few widening translucent outlines stand in for a blur.
    const int steps = std::max(2, int(std::ceil(radius / 2)));
    const double alpha = colour.alphaF() / steps;
    for (int i = steps; i >= 1; --i) {
        const double grow = radius * i / steps;
        QColor c = colour;
        c.setAlphaF(alpha);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(rect.adjusted(-grow / 2, -grow / 2 + dy, grow / 2, grow / 2 + dy), kRadius + grow / 2,
                          kRadius + grow / 2);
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
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintShadow(p, rect, 12, 5, QColor(0, 0, 0, int(255 * (pal.isDark ? 0.45 : 0.14))));
    paintShadow(p, rect, 1.5, 0, QColor(0, 0, 0, int(255 * (pal.isDark ? 0.3 : 0.08))));

    QPainterPath shape;
    shape.addRoundedRect(rect, kRadius, kRadius);
    QColor fill = pal.raised;
    fill.setAlphaF(translucent ? 0.88 : 1.0);
    p.fillPath(shape, fill);
    if (pal.isDark) {
        QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
        sheen.setColorAt(0, QColor(255, 255, 255, int(255 * 0.06)));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(shape, sheen);
    }
    p.setClipPath(shape);
    p.setPen(QPen(pal.cardBorder(), 1)); // a 0.5-point inner border once clipped
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect, kRadius, kRadius);

    const double columnH = l.title.height() + (tip.detail ? kLineSpacing + l.detail.height() : 0);
    const double contentH = rect.height() - 2 * l.vertical;
    double y = rect.top() + l.vertical + (contentH - columnH) / 2;
    const double x = rect.left() + l.leading;
    p.setFont(titleFont());
    p.setPen(pal.text);
    p.drawText(QRectF(x, y, l.title.width() + 1, l.title.height()), Qt::AlignLeft | Qt::AlignVCenter, tip.text);
    if (tip.detail) {
        y += l.title.height() + kLineSpacing;
        p.setFont(detailFont());
        p.setPen(pal.text2);
        p.drawText(QRectF(x, y, l.detail.width() + 1, l.detail.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   *tip.detail);
    }
    if (!tip.keys.isEmpty()) {
        double kx = rect.right() - l.trailing - l.keys.width() + 1;
        const double ky = rect.top() + (rect.height() - kKeyMin) / 2;
        p.setFont(keyFont());
        for (int i = 0; i < tip.keys.size(); ++i) {
            const QRectF cap(kx, ky, l.keyWidths[i], kKeyMin);
            p.setPen(QPen(pal.isDark ? QColor(255, 255, 255, int(255 * 0.08)) : QColor(0, 0, 0, int(255 * 0.1)), 0.5));
            p.setBrush(pal.fill());
            p.drawRoundedRect(cap.adjusted(0.25, 0.25, -0.25, -0.25), kKeyRadius, kKeyRadius);
            p.setPen(pal.text2);
            p.drawText(cap, Qt::AlignCenter, tip.keys[i]);
            kx += l.keyWidths[i] + kKeySpacing;
        }
    }
    p.restore();
}

TooltipView::TooltipView(const TipContent& tip, bool translucent, QWidget* parent)
    : QWidget(parent), m_tip(tip), m_translucent(translucent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void TooltipView::setTip(const TipContent& tip)
{
    if (tip == m_tip)
        return;
    m_tip = tip;
    updateGeometry();
    update();
}

QSize TooltipView::sizeHint() const
{
    const QSizeF s = TooltipCard::size(m_tip);
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void TooltipView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QSizeF s = TooltipCard::size(m_tip);
    TooltipCard::paint(p, QRectF(QPointF(0, 0), s), m_tip, currentPalette(), m_translucent);
}

} // namespace halyard
